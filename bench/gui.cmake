add_executable(gui_bench gui_bench.cc)
target_link_libraries(gui_bench PRIVATE gui gui_fakes project_warnings benchmark::benchmark)

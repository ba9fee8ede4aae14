# The hub window with the real text renderer (no display needed), and the
# time from the launcher's start to its first frame on an X display.
add_executable(window_bench window_bench.cc)
target_link_libraries(window_bench PRIVATE gui gui_fakes platform_sdl project_warnings benchmark::benchmark)

pkg_check_modules(X11 REQUIRED IMPORTED_TARGET x11)
add_executable(window_first_frame window_first_frame.cc)
target_link_libraries(window_first_frame PRIVATE PkgConfig::X11 project_warnings)

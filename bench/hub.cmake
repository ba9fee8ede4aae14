add_executable(hub_bench hub_bench.cc)
target_link_libraries(hub_bench PRIVATE hub_text project_warnings benchmark::benchmark
  nlohmann_json::nlohmann_json)

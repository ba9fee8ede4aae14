# The tests' byte generator has no dependencies: compiled in, so the
# benchmarks build without the tests.
add_executable(formats_bench formats_bench.cc ${PROJECT_SOURCE_DIR}/tests/support/bytes.cc)
target_include_directories(formats_bench PRIVATE ${PROJECT_SOURCE_DIR}/tests)
target_link_libraries(formats_bench PRIVATE manifest project_warnings benchmark::benchmark)

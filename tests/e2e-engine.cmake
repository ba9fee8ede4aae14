# The engine with its real HTTP client against the in-process fault server:
# no binary of ours and no outside server, so it runs on Windows too.
add_executable(engine_faults_test ${CMAKE_CURRENT_SOURCE_DIR}/e2e/engine_faults_test.cc)
target_link_libraries(engine_faults_test PRIVATE test_fixtures test_support project_warnings GTest::gtest_main)
launcher_add_gtest(engine_faults_test PROPERTIES TIMEOUT 300)

# End-to-end tests of the real binaries.
add_library(e2e_harness STATIC ${CMAKE_CURRENT_SOURCE_DIR}/e2e/harness.cc)
target_include_directories(e2e_harness PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_compile_definitions(e2e_harness PUBLIC
  LAUNCHER_BINARY="$<TARGET_FILE:vantorra-launcher>"
  PUBLISH_BINARY="$<TARGET_FILE:vantorra-publish>"
  SAMPLE_GAME_BINARY="$<TARGET_FILE:sample-game>"
  DEV_KEY="${PROJECT_SOURCE_DIR}/testdata/dev-key/dev-private.pem")
target_link_libraries(e2e_harness PUBLIC test_support GTest::gtest PRIVATE project_warnings)
add_dependencies(e2e_harness vantorra-launcher vantorra-publish sample-game)

add_executable(launcher_e2e_test ${CMAKE_CURRENT_SOURCE_DIR}/e2e/launcher_e2e_test.cc)
target_link_libraries(launcher_e2e_test PRIVATE e2e_harness platform project_warnings GTest::gtest_main)
gtest_discover_tests(launcher_e2e_test PROPERTIES TIMEOUT 300)

add_executable(crash_test ${CMAKE_CURRENT_SOURCE_DIR}/e2e/crash_test.cc)
target_link_libraries(crash_test PRIVATE e2e_harness base project_warnings GTest::gtest_main)
gtest_discover_tests(crash_test PROPERTIES TIMEOUT 600)

# Not on Windows: every case serves the game from nginx over HTTPS.
add_executable(controller_test ${CMAKE_CURRENT_SOURCE_DIR}/e2e/controller_test.cc)
target_link_libraries(controller_test PRIVATE hub launcher_core e2e_harness test_fixtures project_warnings GTest::gtest_main)
gtest_discover_tests(controller_test PROPERTIES TIMEOUT 300)

# The update engine on top of the server client (http.cmake).
add_library(update STATIC
  ${CMAKE_CURRENT_SOURCE_DIR}/assemble.cc
  ${CMAKE_CURRENT_SOURCE_DIR}/client.cc
  ${CMAKE_CURRENT_SOURCE_DIR}/download.cc
  ${CMAKE_CURRENT_SOURCE_DIR}/plan.cc
  ${CMAKE_CURRENT_SOURCE_DIR}/quiet.cc
  ${CMAKE_CURRENT_SOURCE_DIR}/run.cc
  ${CMAKE_CURRENT_SOURCE_DIR}/selfupdate.cc
  ${CMAKE_CURRENT_SOURCE_DIR}/state.cc
  ${CMAKE_CURRENT_SOURCE_DIR}/stats.cc)
target_include_directories(update PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(update PUBLIC manifest update_http PRIVATE project_warnings)

if(LAUNCHER_TESTS AND NOT LAUNCHER_FUZZ)
  # Links and named pipes in a game folder exist on POSIX systems only.
  add_executable(engine_test ${CMAKE_CURRENT_SOURCE_DIR}/engine_test.cc
    ${CMAKE_CURRENT_SOURCE_DIR}/engine_${OS}_test.cc
    ${CMAKE_CURRENT_SOURCE_DIR}/plan_test.cc ${CMAKE_CURRENT_SOURCE_DIR}/selfupdate_test.cc)
  target_link_libraries(engine_test PRIVATE update test_fixtures test_support project_warnings
    GTest::gtest_main)
  launcher_add_gtest(engine_test)
endif()

# In-process doubles for the engine's tests: a distribution builder, a
# folder-backed client, a fault-injecting file system and an Updater fixture.
add_library(test_fixtures STATIC
  ${CMAKE_CURRENT_SOURCE_DIR}/fixtures/dist_builder.cc
  ${CMAKE_CURRENT_SOURCE_DIR}/fixtures/fault_fs.cc
  ${CMAKE_CURRENT_SOURCE_DIR}/fixtures/folder_client.cc
  ${CMAKE_CURRENT_SOURCE_DIR}/fixtures/updater_fixture.cc)
target_include_directories(test_fixtures PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_compile_definitions(test_fixtures PUBLIC TESTDATA_DIR="${LAUNCHER_TESTDATA_DIR}")
target_link_libraries(test_fixtures
  PUBLIC update test_support nlohmann_json::nlohmann_json
  PRIVATE project_warnings)

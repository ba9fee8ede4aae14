# In-process doubles for the engine's unit tests.
add_library(test_fixtures STATIC ${CMAKE_CURRENT_SOURCE_DIR}/fixtures/dist.cc)
target_include_directories(test_fixtures PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_compile_definitions(test_fixtures PUBLIC TESTDATA_DIR="${PROJECT_SOURCE_DIR}/testdata")
target_link_libraries(test_fixtures PUBLIC update nlohmann_json::nlohmann_json PRIVATE project_warnings)

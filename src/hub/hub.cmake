# Release-notes text: the feed, version order, the Markdown subset and sizes.
# Pure text processing, free of the update engine, so the fuzz build has it too.
if(NOT TARGET PkgConfig::RE2)
  pkg_check_modules(RE2 REQUIRED IMPORTED_TARGET GLOBAL re2)
endif()

add_library(hub_text STATIC
  ${CMAKE_CURRENT_LIST_DIR}/changelog.cc
  ${CMAKE_CURRENT_LIST_DIR}/markdown.cc
  ${CMAKE_CURRENT_LIST_DIR}/size_text.cc
  ${CMAKE_CURRENT_LIST_DIR}/versions.cc)
target_include_directories(hub_text PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(hub_text PUBLIC base manifest fmt::fmt PRIVATE project_warnings PkgConfig::RE2)

if(LAUNCHER_TESTS AND NOT LAUNCHER_FUZZ)
  add_executable(hub_text_test
    ${CMAKE_CURRENT_LIST_DIR}/changelog_test.cc
    ${CMAKE_CURRENT_LIST_DIR}/markdown_test.cc
    ${CMAKE_CURRENT_LIST_DIR}/size_text_test.cc
    ${CMAKE_CURRENT_LIST_DIR}/versions_test.cc)
  target_link_libraries(hub_text_test PRIVATE hub_text project_warnings GTest::gtest_main)
  launcher_add_gtest(hub_text_test)
endif()

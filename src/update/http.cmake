# The update server client: the HttpClient seam, its libcurl transport and OfflineError.
find_package(CURL REQUIRED)

add_library(update_http STATIC http.cc offline.cc socket_${OS}.cc)
target_include_directories(update_http PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(update_http PUBLIC base PRIVATE project_warnings CURL::libcurl)

if(LAUNCHER_TESTS AND NOT LAUNCHER_FUZZ)
  add_executable(http_test http_test.cc)
  target_link_libraries(http_test PRIVATE update_http test_support project_warnings
    GTest::gtest_main)
  # Each test starts its own servers on free ports, so they may run in parallel.
  launcher_add_gtest(http_test PROPERTIES TIMEOUT 120)
endif()

# The shared test support of every area: temporary folders, whole files,
# deterministic content, the development key, a recording UI, running
# programs, and real servers (nginx, tinyproxy, a fault-injecting HTTP server)
# with a test CA.
# The Windows build brings its own header-only cpp-httplib (windows-deps.cmake).
if(NOT TARGET PkgConfig::HTTPLIB)
  pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
endif()

add_library(test_support STATIC
  support/bytes.cc
  support/dev_key.cc
  support/env_${OS}.cc
  support/fault_server.cc
  support/files.cc
  support/nginx.cc
  support/process_${OS}.cc
  support/recording_ui.cc
  support/server.cc
  support/silent_listener_${OS}.cc
  support/system_${OS}.cc
  support/temp_dir.cc
  support/test_ca.cc
  support/tinyproxy.cc)
target_include_directories(test_support PUBLIC ${CMAKE_CURRENT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/src)
target_compile_definitions(test_support PRIVATE TESTDATA_DIR="${LAUNCHER_TESTDATA_DIR}")
target_link_libraries(test_support
  PUBLIC base GTest::gtest
  PRIVATE project_warnings fmt::fmt OpenSSL::Crypto PkgConfig::HTTPLIB Threads::Threads)
if(WIN32)
  # The process runner quotes command lines the way the launcher does.
  target_link_libraries(test_support PRIVATE platform)
else()
  target_link_libraries(test_support PRIVATE OpenSSL::SSL)
endif()

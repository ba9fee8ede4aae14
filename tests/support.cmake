# Real servers and helpers for the end-to-end tests of every area: temporary
# folders, a test CA, nginx, tinyproxy and a fault-injecting HTTP server.
pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)

add_library(test_support STATIC
  support/env.cc
  support/fault_server.cc
  support/nginx.cc
  support/process.cc
  support/temp_dir.cc
  support/test_ca.cc
  support/tinyproxy.cc)
target_include_directories(test_support PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(test_support
  PUBLIC base
  PRIVATE project_warnings fmt::fmt OpenSSL::SSL OpenSSL::Crypto PkgConfig::HTTPLIB Threads::Threads)

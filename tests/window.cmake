# The hub window end to end: the real launcher on a virtual X display (Xvfb),
# driven with xdotool, screenshots by ImageMagick under window-artifacts/.
pkg_check_modules(X11 REQUIRED IMPORTED_TARGET x11)
add_executable(window_e2e_test
  ${CMAKE_CURRENT_SOURCE_DIR}/window/display.cc
  ${CMAKE_CURRENT_SOURCE_DIR}/window/window_e2e_test.cc)
target_compile_definitions(window_e2e_test PRIVATE
  WINDOW_ARTIFACTS="${CMAKE_CURRENT_BINARY_DIR}/window-artifacts"
  WINDOW_LSAN_SUPP="${CMAKE_CURRENT_SOURCE_DIR}/window/lsan.supp")
target_link_libraries(window_e2e_test
  PRIVATE e2e_harness platform platform_sdl PkgConfig::X11 project_warnings GTest::gtest_main)
gtest_discover_tests(window_e2e_test PROPERTIES TIMEOUT 300)

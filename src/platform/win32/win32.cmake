# The hub window's Windows host: a Win32 window, GDI text from the embedded
# fonts, and the embedded header art and icons decoded by WIC.
include(${PROJECT_SOURCE_DIR}/assets/assets.cmake)

add_library(platform_win32 STATIC
  ${CMAKE_CURRENT_LIST_DIR}/image.cc
  ${CMAKE_CURRENT_LIST_DIR}/surface.cc
  ${CMAKE_CURRENT_LIST_DIR}/text_renderer.cc
  ${CMAKE_CURRENT_LIST_DIR}/window_host.cc)
target_include_directories(platform_win32 PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(platform_win32
  PUBLIC base gui launcher_assets
  PRIVATE user32 gdi32 ole32 windowscodecs uuid project_warnings)

if(LAUNCHER_TESTS)
  add_executable(platform_win32_test
    ${CMAKE_CURRENT_LIST_DIR}/image_test.cc
    ${CMAKE_CURRENT_LIST_DIR}/text_renderer_test.cc
    ${CMAKE_CURRENT_LIST_DIR}/window_host_test.cc)
  target_link_libraries(platform_win32_test PRIVATE platform_win32 project_warnings GTest::gtest_main)
  launcher_add_gtest(platform_win32_test)
endif()

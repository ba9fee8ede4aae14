# The hub window's Linux host: an SDL2 window, FreeType text from the embedded
# fonts (installed ones, found by fontconfig, for what they lack), PNG
# decoding of the embedded header art and icons.
pkg_check_modules(SDL2 REQUIRED IMPORTED_TARGET sdl2)
pkg_check_modules(FREETYPE REQUIRED IMPORTED_TARGET freetype2)
pkg_check_modules(FONTCONFIG REQUIRED IMPORTED_TARGET fontconfig)
pkg_check_modules(SPNG REQUIRED IMPORTED_TARGET spng)
pkg_check_modules(X11 REQUIRED IMPORTED_TARGET x11)
include(${PROJECT_SOURCE_DIR}/assets/assets.cmake)

add_library(platform_sdl STATIC
  ${CMAKE_CURRENT_LIST_DIR}/char_class.cc
  ${CMAKE_CURRENT_LIST_DIR}/png.cc
  ${CMAKE_CURRENT_LIST_DIR}/text_renderer.cc
  ${CMAKE_CURRENT_LIST_DIR}/window_host.cc)
target_include_directories(platform_sdl PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(platform_sdl
  PUBLIC base launcher_assets PkgConfig::SDL2
  PRIVATE PkgConfig::FREETYPE PkgConfig::FONTCONFIG PkgConfig::SPNG PkgConfig::X11 project_warnings)

if(LAUNCHER_TESTS)
  add_executable(platform_sdl_test
    ${CMAKE_CURRENT_LIST_DIR}/png_test.cc
    ${CMAKE_CURRENT_LIST_DIR}/text_renderer_test.cc)
  target_link_libraries(platform_sdl_test PRIVATE platform_sdl project_warnings GTest::gtest_main)
  gtest_discover_tests(platform_sdl_test)
endif()

# The files built into the launcher: the header art and icons, drawn at build
# time by make_art, and the UI fonts committed here (made by make-fonts.py).
# Each file becomes a generated source; an index finds them by name.
set(asset_out ${CMAKE_BINARY_DIR}/generated/assets)
set(asset_src ${PROJECT_SOURCE_DIR}/assets)
file(MAKE_DIRECTORY ${asset_out})

if(CMAKE_CROSSCOMPILING)
  # The two build steps run on the build machine, so its own compiler makes
  # them (and its libspng); the cross compiler's programs wouldn't run here.
  find_program(HOST_CXX NAMES c++ g++ REQUIRED)
  set(host_tools ${CMAKE_BINARY_DIR}/host-tools)
  file(MAKE_DIRECTORY ${host_tools})
  set(make_art ${host_tools}/make_art)
  set(embed_asset ${host_tools}/embed_asset)
  add_custom_command(OUTPUT ${make_art}
    COMMAND ${HOST_CXX} -std=c++20 -O2 -Wall -Wextra -Werror -o ${make_art} ${asset_src}/make_art.cc -lspng
    DEPENDS ${asset_src}/make_art.cc
    COMMENT "Building make_art for the build machine"
    VERBATIM)
  add_custom_command(OUTPUT ${embed_asset}
    COMMAND ${HOST_CXX} -std=c++20 -O2 -Wall -Wextra -Werror -o ${embed_asset} ${asset_src}/embed.cc
    DEPENDS ${asset_src}/embed.cc
    COMMENT "Building embed_asset for the build machine"
    VERBATIM)
else()
  add_executable(make_art ${asset_src}/make_art.cc)
  # Drawing 3 × 3 samples per pixel of all sizes takes seconds unoptimised.
  target_compile_options(make_art PRIVATE -O2)
  target_link_libraries(make_art PRIVATE PkgConfig::SPNG project_warnings)

  add_executable(embed_asset ${asset_src}/embed.cc)
  target_link_libraries(embed_asset PRIVATE project_warnings)
  set(make_art make_art)
  set(embed_asset embed_asset)
endif()

set(art_files)
foreach(scale 100 125 150 175 200 250 300)
  list(APPEND art_files ${asset_out}/header_${scale}.png)
endforeach()
foreach(size 16 20 24 32 40 48 64 96 128 256)
  list(APPEND art_files ${asset_out}/icon_${size}.png)
endforeach()
add_custom_command(OUTPUT ${art_files}
  COMMAND ${make_art} ${asset_out}
  DEPENDS ${make_art}
  COMMENT "Drawing the header art and icons"
  VERBATIM)

set(asset_inputs ${art_files} ${asset_src}/ui_regular.ttf ${asset_src}/ui_semibold.ttf ${asset_src}/ui_mono.ttf)
set(asset_sources)
set(asset_index)
foreach(input ${asset_inputs})
  get_filename_component(name ${input} NAME)
  string(MAKE_C_IDENTIFIER "asset_${name}" sym)
  add_custom_command(OUTPUT ${asset_out}/${sym}.cc
    COMMAND ${embed_asset} file ${asset_out}/${sym}.cc ${sym} ${input}
    DEPENDS ${embed_asset} ${input}
    VERBATIM)
  list(APPEND asset_sources ${asset_out}/${sym}.cc)
  list(APPEND asset_index "assets/${name}=${sym}")
endforeach()
add_custom_command(OUTPUT ${asset_out}/assets_index.cc
  COMMAND ${embed_asset} index ${asset_out}/assets_index.cc ${asset_index}
  DEPENDS ${embed_asset}
  VERBATIM)

add_library(launcher_assets STATIC ${asset_sources} ${asset_out}/assets_index.cc)
target_include_directories(launcher_assets PUBLIC ${PROJECT_SOURCE_DIR}/src)

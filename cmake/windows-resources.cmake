# The resources of the Windows executables: an application manifest, a
# version resource and the launcher's icon, compiled by windres.
#   windows_resources(target description)
# The icon is the one the Linux window uses, drawn by assets/ as PNG files of
# each size; ImageMagick packs them into an .ico.
find_program(IMAGEMAGICK_CONVERT NAMES convert REQUIRED)

set(win_res_out ${CMAKE_BINARY_DIR}/generated/win-resources)
file(MAKE_DIRECTORY ${win_res_out})
set(win_icon_sizes 16 20 24 32 40 48 64 256)
set(win_icon_pngs)
foreach(size ${win_icon_sizes})
  list(APPEND win_icon_pngs ${CMAKE_BINARY_DIR}/generated/assets/icon_${size}.png)
endforeach()
add_custom_command(OUTPUT ${win_res_out}/vantorra.ico
  COMMAND ${IMAGEMAGICK_CONVERT} ${win_icon_pngs} ${win_res_out}/vantorra.ico
  DEPENDS ${win_icon_pngs}
  COMMENT "Packing the icon"
  VERBATIM)
add_custom_target(win_icon DEPENDS ${win_res_out}/vantorra.ico)
add_dependencies(win_icon launcher_art)

# "1.2.0" -> 1,2,0,0 for the numeric fields; text after the numbers
# ("1.2.0-rc1") stays in the text fields only.
string(REGEX MATCHALL "[0-9]+" _win_version_numbers "${LAUNCHER_VERSION}")
list(APPEND _win_version_numbers 0 0 0 0)
list(SUBLIST _win_version_numbers 0 4 _win_version_numbers)
string(REPLACE ";" "," WIN_VERSION_NUMBERS "${_win_version_numbers}")
string(REPLACE ";" "." WIN_VERSION_DOTTED "${_win_version_numbers}")

function(windows_resources target description)
  set(WIN_RES_NAME ${target})
  set(WIN_RES_DESCRIPTION "${description}")
  set(WIN_RES_ICON ${win_res_out}/vantorra.ico)
  set(WIN_RES_MANIFEST ${win_res_out}/${target}.manifest)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/windows/app.manifest.in ${WIN_RES_MANIFEST} @ONLY)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/windows/resources.rc.in
                 ${win_res_out}/${target}.rc @ONLY)
  target_sources(${target} PRIVATE ${win_res_out}/${target}.rc)
  set_source_files_properties(${win_res_out}/${target}.rc PROPERTIES
    OBJECT_DEPENDS "${WIN_RES_ICON};${WIN_RES_MANIFEST}")
  add_dependencies(${target} win_icon)
endfunction()

# Fails when the launcher executable names one of the window's libraries
# among those the system loads before it starts: they are opened only when a
# window is. Run by ctest: cmake -DEXECUTABLE=<launcher> -P <this file>.
find_program(READELF readelf REQUIRED)
execute_process(COMMAND ${READELF} -d ${EXECUTABLE} OUTPUT_VARIABLE dynamic RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "readelf -d ${EXECUTABLE} failed (${rc})")
endif()
string(REGEX MATCHALL "\\(NEEDED\\)[^\n]*" needed "${dynamic}")
if(NOT needed)
  message(FATAL_ERROR "no NEEDED entries in ${EXECUTABLE}:\n${dynamic}")
endif()
string(REPLACE ";" "\n" needed "${needed}")
foreach(library libSDL2 libfreetype libfontconfig libharfbuzz libfribidi libspng libX11)
  if("${needed}" MATCHES "\\[${library}[-.]")
    message(FATAL_ERROR "${EXECUTABLE} needs ${library}:\n${needed}")
  endif()
endforeach()

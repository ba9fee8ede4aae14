# Cross-compiling for 64-bit Windows with Debian's mingw-w64.
#   cmake -S . -B build/win -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake
# The libraries come from build/win-sysroot (scripts/win-sysroot.sh); tests run
# under Wine through the emulator wrapper.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(MINGW_HOST x86_64-w64-mingw32)

# The unsuffixed names are the win32 thread model, which has no std::thread.
set(CMAKE_C_COMPILER ${MINGW_HOST}-gcc-posix)
set(CMAKE_CXX_COMPILER ${MINGW_HOST}-g++-posix)
set(CMAKE_RC_COMPILER ${MINGW_HOST}-windres)
set(CMAKE_AR ${MINGW_HOST}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${MINGW_HOST}-ranlib CACHE FILEPATH "")

get_filename_component(_mingw_repo "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
set(WIN_SYSROOT "${_mingw_repo}/build/win-sysroot" CACHE PATH "cross-built libraries")
# The sysroot, then Debian's mingw packages (zlib); never the build machine's /usr.
set(CMAKE_FIND_ROOT_PATH "${WIN_SYSROOT}" /usr/${MINGW_HOST})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Only system DLLs at run time: the C++ runtime and winpthreads go in statically.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# The libraries' own builds in win-sysroot.sh run no test programs.
if(NOT MINGW_NO_EMULATOR)
  set(CMAKE_CROSSCOMPILING_EMULATOR "${_mingw_repo}/scripts/wine-run.sh")
endif()

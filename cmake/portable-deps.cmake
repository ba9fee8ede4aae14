# The portable Linux build's engine libraries: static, so the launcher needs
# only the C library (and, when a window opens, the libraries it opens at run
# time). Debian's own static archives, and curl from build/linux-sysroot
# (scripts/linux-sysroot.sh), under the names the normal build's find
# modules give them. libstdc++ and libgcc are linked in as well.
set(LINUX_SYSROOT "${PROJECT_SOURCE_DIR}/build/linux-sysroot" CACHE PATH
  "where scripts/linux-sysroot.sh put curl")
if(NOT EXISTS "${LINUX_SYSROOT}/versions")
  message(FATAL_ERROR "No Linux sysroot at ${LINUX_SYSROOT}: run scripts/linux-sysroot.sh first")
endif()
find_package(Threads REQUIRED)

function(portable_static_library target file)
  find_library(_lib_${target} NAMES ${file} REQUIRED NO_DEFAULT_PATH
    PATHS "${LINUX_SYSROOT}/lib" /usr/lib/${CMAKE_LIBRARY_ARCHITECTURE})
  add_library(${target} STATIC IMPORTED GLOBAL)
  set_target_properties(${target} PROPERTIES IMPORTED_LOCATION "${_lib_${target}}")
  target_link_libraries(${target} INTERFACE ${ARGN})
endfunction()

portable_static_library(OpenSSL::Crypto libcrypto.a Threads::Threads ${CMAKE_DL_LIBS})
portable_static_library(OpenSSL::SSL libssl.a OpenSSL::Crypto)
portable_static_library(ZLIB::ZLIB libz.a)
portable_static_library(PkgConfig::DEFLATE libdeflate.a)
portable_static_library(PkgConfig::RE2 libre2.a Threads::Threads)
portable_static_library(portable_nghttp2 libnghttp2.a)
portable_static_library(CURL::libcurl libcurl.a OpenSSL::SSL portable_nghttp2 Threads::Threads)
target_include_directories(CURL::libcurl INTERFACE "${LINUX_SYSROOT}/include")
target_compile_definitions(CURL::libcurl INTERFACE CURL_STATICLIB)
# The sysroot's own CMake package would define CURL::libcurl a second time.
set(CURL_NO_CURL_CMAKE ON)

find_package(nlohmann_json 3 REQUIRED)
add_library(fmt::fmt INTERFACE IMPORTED GLOBAL)
target_compile_definitions(fmt::fmt INTERFACE FMT_HEADER_ONLY=1)

add_link_options(-static-libstdc++ -static-libgcc)

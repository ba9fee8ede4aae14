# The Windows build's libraries: static, from build/win-sysroot
# (scripts/win-sysroot.sh) and Debian's mingw zlib, under the names the Linux
# build's find modules give them.
if(NOT EXISTS "${WIN_SYSROOT}/versions")
  message(FATAL_ERROR "No Windows sysroot at ${WIN_SYSROOT}: run scripts/win-sysroot.sh first")
endif()

function(win_static_library target file)
  find_library(_lib_${target} NAMES ${file} REQUIRED NO_DEFAULT_PATH
    PATHS "${WIN_SYSROOT}/lib" /usr/${MINGW_HOST}/lib NO_CMAKE_FIND_ROOT_PATH)
  add_library(${target} STATIC IMPORTED GLOBAL)
  set_target_properties(${target} PROPERTIES IMPORTED_LOCATION "${_lib_${target}}")
  target_include_directories(${target} INTERFACE "${WIN_SYSROOT}/include")
  target_link_libraries(${target} INTERFACE ${ARGN})
endfunction()

win_static_library(OpenSSL::Crypto libcrypto.a ws2_32 crypt32 bcrypt advapi32 user32)
win_static_library(ZLIB::ZLIB libz.a)
win_static_library(PkgConfig::DEFLATE libdeflate.a)
win_static_library(PkgConfig::RE2 libre2.a Threads::Threads)
win_static_library(PkgConfig::NGHTTP2 libnghttp2.a)
target_compile_definitions(PkgConfig::NGHTTP2 INTERFACE NGHTTP2_STATICLIB)
win_static_library(CURL::libcurl libcurl.a PkgConfig::NGHTTP2 ws2_32 crypt32 bcrypt secur32 iphlpapi
  advapi32 normaliz)
target_compile_definitions(CURL::libcurl INTERFACE CURL_STATICLIB)

# Header-only: a folder with nothing else in it, so /usr/include stays out.
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED GLOBAL)
target_include_directories(nlohmann_json::nlohmann_json INTERFACE "${WIN_SYSROOT}/header-only")
add_library(fmt::fmt INTERFACE IMPORTED GLOBAL)
target_include_directories(fmt::fmt INTERFACE "${WIN_SYSROOT}/header-only")
target_compile_definitions(fmt::fmt INTERFACE FMT_HEADER_ONLY=1)
# The test servers' cpp-httplib, plain HTTP only: the sysroot has no libssl.
add_library(PkgConfig::HTTPLIB INTERFACE IMPORTED GLOBAL)
target_include_directories(PkgConfig::HTTPLIB INTERFACE "${WIN_SYSROOT}/header-only")
target_link_libraries(PkgConfig::HTTPLIB INTERFACE ws2_32)

find_package(Threads REQUIRED)

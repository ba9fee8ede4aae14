# Authenticode signing of the Windows executables with osslsigncode:
#   windows_sign(target)   signs the target's file after every link
# WINDOWS_SIGN_COMMAND is the command that signs the file given after it
# (makensis signs the setup and uninstaller files with it), empty when
# unsigned. The certificate and key come from a PKCS#12 file named at
# configure time and its password from an environment variable at build
# time; neither belongs in the repository.
set(LAUNCHER_SIGN_PKCS12 "" CACHE FILEPATH
  "PKCS#12 file with the code-signing certificate and key; empty: unsigned executables")
set(LAUNCHER_SIGN_PASSWORD_ENV "LAUNCHER_SIGN_PASSWORD" CACHE STRING
  "environment variable that holds the PKCS#12 file's password while building")
set(LAUNCHER_SIGN_TIMESTAMP_URL "" CACHE STRING
  "RFC 3161 timestamp server for the signatures; empty: no timestamp")

set(WINDOWS_SIGN_COMMAND "")
if(LAUNCHER_SIGN_PKCS12)
  find_program(OSSLSIGNCODE osslsigncode REQUIRED)
  if(NOT EXISTS "${LAUNCHER_SIGN_PKCS12}")
    message(FATAL_ERROR "LAUNCHER_SIGN_PKCS12: no file ${LAUNCHER_SIGN_PKCS12}")
  endif()
  set(_ts "${LAUNCHER_SIGN_TIMESTAMP_URL}")
  if(NOT _ts)
    set(_ts "-")
  endif()
  set(WINDOWS_SIGN_COMMAND ${PROJECT_SOURCE_DIR}/scripts/sign-exe.sh "${LAUNCHER_SIGN_PKCS12}"
    ${LAUNCHER_SIGN_PASSWORD_ENV} "${_ts}")
else()
  message(WARNING
    "\n*** UNSIGNED WINDOWS EXECUTABLES ***\n"
    "vantorra-launcher.exe, vantorra-publish.exe and vantorra-setup.exe will not be signed;\n"
    "Windows warns players about every download of them.\n"
    "Configure with -DLAUNCHER_SIGN_PKCS12=<file.p12> and build with its password in\n"
    "the environment variable ${LAUNCHER_SIGN_PASSWORD_ENV}.\n")
endif()

function(windows_sign target)
  if(WINDOWS_SIGN_COMMAND)
    add_custom_command(TARGET ${target} POST_BUILD
      COMMAND ${WINDOWS_SIGN_COMMAND} $<TARGET_FILE:${target}>
      COMMENT "Signing $<TARGET_FILE_NAME:${target}>"
      VERBATIM)
  endif()
endfunction()

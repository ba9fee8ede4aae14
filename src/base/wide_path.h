// UTF-8 <-> UTF-16 for the `_win32.cc` files, which hand every path and text
// to the system as UTF-16 (a narrow path would be read in the ANSI code
// page). Implemented in paths_win32.cc and sys_error_win32.cc.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/native_path.h"

namespace base {

// `s` as UTF-16; invalid UTF-8 bytes become U+FFFD.
std::wstring Widen(std::string_view s);
std::string Narrow(std::wstring_view s);

// A path for the wide file functions: separators turned to backslashes, and
// an absolute path cleaned and given the "\\?\" prefix, so it may be longer
// than 260 characters.
std::wstring WidePath(std::string_view path);

// The system's message for error `code`, in UTF-8, without the final period.
std::string SystemMessage(uint32_t code);

}  // namespace base

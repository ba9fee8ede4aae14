// An operating system's failure as every file operation reports it:
// "<op> <path>: <the system's text>", of kind kNotFound for a missing file
// or folder and kNoSpace for a full disk or quota. `code` is errno on POSIX
// systems, GetLastError() on Windows.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace base {

Error SysError(std::string_view op, std::string_view path, uint32_t code);
// The system's text for `code`, as SysError words it.
std::string SystemText(uint32_t code);

}  // namespace base

// Paths as the system spells them, for texts and for the launcher's own
// folders: with backslashes on Windows, unchanged elsewhere. UTF-8 in and
// out. Implemented in paths_posix.cc and paths_win32.cc; any thread.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace base {

// The path as texts show it: with the system's separator.
std::string ShownPath(std::string_view path);

// The last element: what follows the last separator the system takes ("/",
// and "\" on Windows); the whole text when there is none.
std::string_view BaseName(std::string_view path);

// `path` made absolute against the current folder, cleaned of "." and ".."
// elements and of a trailing separator, in the system's spelling.
// Errors: "absolute path <path>: <reason>".
Result<std::string> AbsolutePath(std::string_view path);

}  // namespace base

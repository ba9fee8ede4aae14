// The last step of a self-update: the verified new launcher, written and
// flushed as exe + ".new", takes the running executable's name, and the
// previous one stays as exe + ".old" until the next start removes it. How
// that is done safely differs by system (replace_exe_posix.cc,
// replace_exe_win32.cc); both go through the file-system seam only.
#pragma once

#include <string>

#include "base/error.h"
#include "base/fs.h"

namespace update {

// Puts exe + ".new" in place of `exe`. On failure the executable at `exe`
// is the previous one (and a ".new" may stay behind for the next start to
// remove); the error is the failed step's.
base::Status ReplaceRunningExe(base::FileSystem& fs, const std::string& exe);

}  // namespace update

#include "update/replace_exe.h"

namespace update {

// Windows can't replace a running executable, only move it: it moves aside
// to ".old" and the new file takes its name, each move written through to
// the disk (the file system's rename is MoveFileExW with write-through).
base::Status ReplaceRunningExe(base::FileSystem& fs, const std::string& exe) {
  const std::string fresh = exe + ".new", old = exe + ".old";
  (void)fs.Remove(old);
  if (auto s = fs.Rename(exe, old); !s) return s;
  if (auto s = fs.Rename(fresh, exe); !s) {
    (void)fs.Rename(old, exe);
    return s;
  }
  return {};
}

}  // namespace update

#include "update/replace_exe.h"

namespace update {

// A running executable may be replaced by a rename here, which is atomic:
// at every moment, a kill or a power cut included, the launcher's path
// holds the previous file or the new one. (Moving the running file aside
// first, as Windows needs, left no file at that path for a moment, and a
// new name that a power cut could leave empty.) The previous file keeps a
// second name as ".old", as on Windows, for the next start to remove.
base::Status ReplaceRunningExe(base::FileSystem& fs, const std::string& exe) {
  const std::string fresh = exe + ".new", old = exe + ".old";
  std::string dir(base::Dir(exe));
  if (dir.empty()) dir = ".";
  (void)fs.Remove(old);
  if (!fs.Link(exe, old)) {
    // No hard links on this file system: a copy serves the same end.
    if (auto bytes = fs.ReadFile(exe)) (void)fs.WriteFile(old, *bytes, 0755);
  }
  // The new file's name on the disk before it moves (its bytes already are).
  if (auto s = fs.SyncDir(dir); !s) return s;
  if (auto s = fs.Rename(fresh, exe); !s) return s;
  return fs.SyncDir(dir);
}

}  // namespace update

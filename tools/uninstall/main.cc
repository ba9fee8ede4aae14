// uninstall-files ROOT: the Windows uninstaller's step that needs the
// installed manifest. Under the install lock it removes the game files the
// manifest names and the folders they leave empty, then launcher-data.
// Exit status 0 when done, 4 (and "Close the Vantorra launcher first" on
// standard error) while a launcher holds the install, 1 when a file couldn't
// be removed, 2 for a bad command line.
#include <cstdio>

#include "base/fs.h"
#include "platform/install_lock.h"
#include "tools/uninstall/remove.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: uninstall-files INSTALL_ROOT\n", stderr);
    return 2;
  }
  base::FileSystem& fs = base::RealFS();
  const std::string root = argv[1];
  const std::string data = base::JoinPath(root, "launcher-data");
  {
    std::unique_ptr<platform::InstallLock> lock;
    if (fs.Stat(data)) {
      auto l = platform::TryLockInstall(base::JoinPath(data, "launcher.lock"));
      if (l && !*l) {
        std::fputs("Close the Vantorra launcher first\n", stderr);
        return 4;
      }
      if (l) lock = std::move(*l);
    }
    auto removed = uninstall::RemoveGameFiles(fs, root);
    if (!removed) {
      std::fprintf(stderr, "uninstall-files: %s\n", removed.error().message().c_str());
      return 1;
    }
    if (!removed->kept.empty()) {
      std::printf("game files left in place: %s\n", removed->kept.c_str());
    }
    std::printf("removed %d game files and %d folders\n", removed->files, removed->folders);
  }
  if (auto st = uninstall::RemoveLauncherData(fs, root); !st) {
    std::fprintf(stderr, "uninstall-files: %s\n", st.error().message().c_str());
    return 1;
  }
  return 0;
}

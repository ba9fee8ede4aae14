/*
 * Walks a game folder depth first and collects its plain files with their sizes, stopping at the
 * first entry that can't be published. ScanGame checks the folder, Walk fills one shared list
 * through its recursion, and CheckGame sorts and vets the result, since readdir promises no order.
 */
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "base/sys_error.h"
#include "tools/publish/encode.h"
#include "tools/publish/game_tree.h"

namespace publish {
namespace {

// Called for entries that are neither folders nor plain files.
const char* KindOf(mode_t mode) {
  if (S_ISLNK(mode)) return "a symbolic link";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISFIFO(mode)) return "a fifo";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  return "not a plain file";
}

struct DirCloser {
  void operator()(DIR* d) const { closedir(d); }
};

// Appends the files under `root`/`rel` to `out`. `rel` is empty or ends with "/".
base::Status Walk(const std::string& root, const std::string& rel, std::vector<GameFile>& out) {
  // Drops the final slash: "data/maps/" opens root/data/maps.
  std::string dirPath = rel.empty() ? root : root + "/" + rel.substr(0, rel.size() - 1);
  std::unique_ptr<DIR, DirCloser> dir(opendir(dirPath.c_str()));
  if (!dir) return base::Fail(base::SysError("open", dirPath, errno));
  int dfd = dirfd(dir.get());
  while (true) {
    // readdir returns null both at the end and on failure; only errno tells them apart, so it is
    // cleared before each call.
    errno = 0;
    dirent* e = readdir(dir.get());
    if (!e) {
      if (errno != 0) return base::Fail(base::SysError("read", dirPath, errno));
      break;
    }
    std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    std::string path = rel + std::string(name);
    std::string full = root + "/" + path;
    if (!IsValidUtf8(name)) {
      return base::Fail(base::Errorf("{}: file name is not valid UTF-8", full));
    }
    struct stat st {};
    // Doesn't follow links, so a link is refused and the walk can't leave the folder or loop
    // through one.
    if (fstatat(dfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      return base::Fail(base::SysError("stat", full, errno));
    }
    if (S_ISDIR(st.st_mode)) {
      // The parent folder stays open meanwhile, so nesting depth costs descriptors.
      if (auto s = Walk(root, path + "/", out); !s) return s;
    } else if (S_ISREG(st.st_mode)) {
      out.push_back({std::move(path), static_cast<uint64_t>(st.st_size)});
    } else {
      return base::Fail(base::Errorf("{}: is {}; only plain files and folders can be published",
                                     full, KindOf(st.st_mode)));
    }
  }
  return {};
}

}  // namespace

base::Result<bool> IsPlainFile(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return base::Fail(base::SysError("stat", path, errno));
  return S_ISREG(st.st_mode);
}

base::Result<std::vector<GameFile>> ScanGame(const std::string& dir) {
  struct stat st {};
  // Follows links, so `dir` itself may be one, unlike the entries inside it.
  if (stat(dir.c_str(), &st) != 0) return base::Fail(base::SysError("stat", dir, errno));
  if (!S_ISDIR(st.st_mode)) return base::Fail(base::Errorf("{}: not a folder", dir));
  std::vector<GameFile> files;
  if (auto s = Walk(dir, "", files); !s) return base::Fail(s.error());
  return CheckGame(dir, std::move(files));
}

}  // namespace publish

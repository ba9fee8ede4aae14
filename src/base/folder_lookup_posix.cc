#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/folder_lookup.h"
#include "base/sys_error.h"
#include "base/unique_fd.h"

namespace base {
namespace {

FileInfo InfoOf(const struct stat& st) {
  FileInfo fi;
  fi.size = st.st_size;
  fi.mtime_ns = static_cast<int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
  fi.type = S_ISREG(st.st_mode)   ? FileType::kRegular
            : S_ISDIR(st.st_mode) ? FileType::kDir
                                  : FileType::kOther;
  fi.dev = st.st_dev;
  fi.ino = st.st_ino;
  return fi;
}

// Folders held only to look names up in: O_PATH needs no read permission,
// just as a look-up by the full path needs none.
#ifdef O_PATH
constexpr int kLookupFolder = O_PATH | O_DIRECTORY | O_CLOEXEC;
#else
constexpr int kLookupFolder = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
#endif

// Keeps the chain of folders from the root to the last look-up's folder
// open, so a look-up resolves only the names the previous one didn't share.
class PosixFolderLookup : public FolderLookup {
 public:
  explicit PosixFolderLookup(std::string root) : root_(std::move(root)) {}

  Result<FileInfo> Stat(std::string_view rel) override {
    size_t slash = rel.rfind('/');
    int fd = folder(slash == std::string_view::npos ? std::string_view() : rel.substr(0, slash));
    if (fd >= 0) {
      name_.assign(rel.substr(slash + 1));  // npos + 1 is 0: the whole path
      struct stat st {};
      if (::fstatat(fd, name_.c_str(), &st, 0) == 0) return InfoOf(st);
    }
    return Fail(SysError("stat", JoinPath(root_, rel), errno));
  }

 private:
  struct Open {
    size_t end;  // the folder is dir_'s first `end` bytes
    UniqueFd fd;
  };

  // The folder `dir`, relative to the root, opened; -1 with errno set.
  int folder(std::string_view dir) {
    if (open_.empty()) {
      int fd = ::open(root_.empty() ? "." : root_.c_str(), kLookupFolder);
      if (fd < 0) return -1;
      open_.push_back({0, UniqueFd(fd)});
      dir_.clear();
    } else if (dir == dir_) {
      return open_.back().fd.get();  // paths in order: mostly the same folder again
    }
    size_t keep = 1;
    for (; keep < open_.size(); ++keep) {
      size_t end = open_[keep].end;
      if (dir.size() < end || dir.substr(0, end) != std::string_view(dir_).substr(0, end) ||
          (dir.size() > end && dir[end] != '/')) {
        break;
      }
    }
    open_.erase(open_.begin() + static_cast<ptrdiff_t>(keep), open_.end());
    dir_.assign(dir);
    size_t pos = open_.back().end;
    while (pos < dir.size()) {
      size_t start = pos == 0 ? 0 : pos + 1;
      size_t end = std::min(dir.find('/', start), dir.size());
      name_.assign(dir.substr(start, end - start));
      int fd = ::openat(open_.back().fd.get(), name_.c_str(), kLookupFolder);
      if (fd < 0) {
        dir_.resize(open_.back().end);
        return -1;
      }
      open_.push_back({end, UniqueFd(fd)});
      pos = end;
    }
    return open_.back().fd.get();
  }

  std::string root_;
  std::string dir_;         // the deepest open folder, relative to the root
  std::vector<Open> open_;  // the root first, then each folder of dir_ in turn
  std::string name_;        // scratch for a NUL-terminated name
};

}  // namespace

Result<FileInfo> StatAt(int dir, const std::string& name, std::string_view shown) {
  struct stat st {};
  if (::fstatat(dir, name.c_str(), &st, 0) != 0) return Fail(SysError("stat", shown, errno));
  return InfoOf(st);
}

std::unique_ptr<FolderLookup> NewFolderLookup(std::string root) {
  return std::make_unique<PosixFolderLookup>(std::move(root));
}

}  // namespace base

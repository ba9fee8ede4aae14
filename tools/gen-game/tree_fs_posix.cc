/*
 * Creates the files of a tree and lists a finished one through POSIX calls. A Writer is created on
 * a path that doesn't exist yet, written to as often as needed and then closed, which is where the
 * last errors can show. Apart from HardLink's plain yes or no, failures carry the path.
 */
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string_view>

#include "base/fs.h"
#include "base/sys_error.h"
#include "tools/gen-game/tree_fs.h"

namespace gengame {

base::Result<Writer> Writer::Create(const std::string& path) {
  if (auto s = MakeParents(path); !s) return base::Fail(s.error());
  // O_EXCL turns an existing file into an error instead of overwriting it.
  base::UniqueFd fd(open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
  if (fd.get() < 0) return base::Fail(base::SysError("create", path, errno));
  return Writer(std::move(fd), path);
}

base::Status Writer::Write(const char* p, size_t n) {
  while (n > 0) {
    ssize_t w = write(fd_.get(), p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return base::Fail(base::SysError("write", path_, errno));
    }
    // A write may take only part of the data: with n = 10 and w = 4, the next round sends the
    // remaining 6 bytes.
    p += w;
    n -= static_cast<size_t>(w);
  }
  return {};
}

base::Status Writer::Close() {
  // release() gives up ownership first, so the destructor can't close the same descriptor number
  // again, even when close fails.
  if (close(fd_.release()) != 0) return base::Fail(base::SysError("close", path_, errno));
  return {};
}

base::Status MakeParents(const std::string& path) {
  std::string_view dir = base::Dir(path);
  return dir.empty() ? base::Status{} : base::RealFS().MkdirAll(std::string(dir), 0755);
}

base::Status PrepareOut(const std::string& out) {
  if (auto s = base::RealFS().MkdirAll(out, 0755); !s) return s;
  std::unique_ptr<DIR, int (*)(DIR*)> d(opendir(out.c_str()), closedir);
  if (!d) return base::Fail(base::SysError("open", out, errno));
  while (dirent* e = readdir(d.get())) {
    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) {
      return base::Fail(base::Errorf("{}: exists and is not empty", out));
    }
  }
  return {};
}

base::Status List(const std::string& root, const std::string& rel,
                  std::vector<std::pair<std::string, uint64_t>>& out) {
  std::string dir = rel.empty() ? root : root + "/" + rel;
  std::unique_ptr<DIR, int (*)(DIR*)> d(opendir(dir.c_str()), closedir);
  if (!d) return base::Fail(base::SysError("open", dir, errno));
  while (dirent* e = readdir(d.get())) {
    std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    std::string path = rel.empty() ? std::string(name) : rel + "/" + std::string(name);
    struct stat st {};
    // lstat doesn't follow symbolic links, so a link is neither listed nor entered and can't lead
    // the recursion in a circle.
    if (lstat((root + "/" + path).c_str(), &st) != 0) {
      return base::Fail(base::SysError("stat", root + "/" + path, errno));
    }
    if (S_ISDIR(st.st_mode)) {
      if (auto s = List(root, path, out); !s) return s;
    } else if (S_ISREG(st.st_mode)) {
      out.emplace_back(path, static_cast<uint64_t>(st.st_size));
    }
  }
  return {};
}

bool HardLink(const std::string& from, const std::string& to) {
  return link(from.c_str(), to.c_str()) == 0;
}

}  // namespace gengame

/*
 * Publishes files by writing a temporary one next to the target and renaming it over the target,
 * with helpers for paths, folders, flushing and reading. A TempFile owns both its descriptor and
 * its name on disk: Create, then Write, an optional Sync, then Commit. Until Commit succeeds,
 * every early return lets the destructor remove the temporary file. WriteFileAtomic runs this
 * whole sequence for content already in memory.
 */
#include "tools/publish/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <utility>

namespace publish {

base::Error SysError(std::string_view path, int err) {
  return base::Errorf("{}: {}", path, std::strerror(err));
}

std::string JoinPath(const std::string& dir, std::string_view rel) {
  if (!dir.empty() && dir.back() == '/') return dir + std::string(rel);
  return dir + "/" + std::string(rel);
}

// Gives a for a/b, / for /b and . for a bare name. The dot matters to TempFile::Create, which puts
// a slash after the folder: an empty result would place the temporary file in the root folder.
std::string DirOf(const std::string& path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

base::Result<TempFile> TempFile::Create(const std::string& dir) {
  static std::atomic<uint64_t> counter{0};
  // Hidden, and unique per process and call, so two publishers sharing an
  // output folder never write into the same temporary file.
  std::string path = fmt::format("{}/.publish-{}-{}.part", dir, getpid(), counter++);
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return base::Fail(SysError(path, errno));
  return TempFile(fd, std::move(path));
}

// The source is left with -1 and an empty path, so its destructor neither closes the descriptor
// nor deletes the file that now belongs to the new object.
TempFile::TempFile(TempFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::exchange(other.path_, {})) {}

TempFile::~TempFile() {
  if (fd_ >= 0) close(fd_);
  if (!path_.empty()) unlink(path_.c_str());
}

base::Status TempFile::Write(std::string_view data) {
  while (!data.empty()) {
    ssize_t n = write(fd_, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return base::Fail(SysError(path_, errno));
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

base::Status TempFile::Sync() {
  if (fdatasync(fd_) != 0) return base::Fail(SysError(path_, errno));
  return {};
}

base::Status TempFile::Commit(const std::string& path) {
  // Cleared before close, so the destructor won't close the number again if a step below fails.
  // path_ stays set until the rename has succeeded, which keeps the cleanup of a failed commit in
  // the destructor.
  int fd = std::exchange(fd_, -1);
  if (close(fd) != 0) return base::Fail(SysError(path_, errno));
  if (rename(path_.c_str(), path.c_str()) != 0) return base::Fail(SysError(path, errno));
  path_.clear();
  return {};
}

base::Status WriteFileAtomic(const std::string& path, std::string_view data, bool sync) {
  std::string dir = DirOf(path);
  auto tmp = TempFile::Create(dir);
  if (!tmp) return base::Fail(tmp.error());
  if (auto s = tmp->Write(data); !s) return s;
  // The content must reach the disk before the rename. In the other order a crash could leave the
  // final name pointing at incomplete data.
  if (sync) {
    if (auto s = tmp->Sync(); !s) return s;
  }
  if (auto s = tmp->Commit(path); !s) return s;
  // The rename is a change to the folder, so the folder needs its own fsync to make it last. An
  // error from here on is returned although the new file is already in place under path.
  if (sync) {
    int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return base::Fail(SysError(dir, errno));
    int rc = fsync(fd);
    // Saved at once, because close may overwrite errno.
    int err = errno;
    close(fd);
    if (rc != 0) return base::Fail(SysError(dir, err));
  }
  return {};
}

base::Status MakeDirs(const std::string& dir) {
  // Creates one prefix at each slash and one at the end: for a/b, i = 1 gives a and i = 3 gives
  // a/b. Starting at 1 skips the leading slash of an absolute path, which would give an empty
  // prefix.
  for (size_t i = 1; i <= dir.size(); ++i) {
    if (i != dir.size() && dir[i] != '/') continue;
    std::string part = dir.substr(0, i);
    if (mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) return base::Fail(SysError(part, errno));
  }
  // EEXIST was accepted above for anything of that name, even a regular file, so the final path is
  // checked to be a folder.
  struct stat st {};
  if (stat(dir.c_str(), &st) != 0) return base::Fail(SysError(dir, errno));
  if (!S_ISDIR(st.st_mode)) return base::Fail(base::Errorf("{}: not a folder", dir));
  return {};
}

base::Status SyncFileSystem(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return base::Fail(SysError(path, errno));
  int rc = syncfs(fd);
  int err = errno;
  close(fd);
  if (rc != 0) return base::Fail(SysError(path, err));
  return {};
}

base::Result<std::string> ReadWholeFile(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return base::Fail(SysError(path, errno));
  std::string out;
  struct stat st {};
  // Only saves reallocations. The loop reads until end of file, so the result doesn't depend on
  // this size being right.
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) out.reserve(static_cast<size_t>(st.st_size));
  char buf[65536];
  while (true) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      close(fd);
      return base::Fail(SysError(path, err));
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  close(fd);
  return out;
}

}  // namespace publish

#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "base/file_writer.h"
#include "base/folder_lookup.h"
#include "base/fs.h"
#include "base/heap.h"
#include "base/native_path.h"
#include "base/parallel.h"
#include "base/sys_error.h"
#include "base/unique_fd.h"

namespace base {
namespace {

using Fd = UniqueFd;

// Opens a new file at `path` for writing, or fails. What was at that name (a
// file left by a killed run, or a link someone put there) is removed first,
// and the open never follows a link: the bytes meant for the game's folder
// must never land where a link points. Fails with EEXIST if something that
// can't be unlinked (a folder) is in the way.
int CreateFresh(const std::string& path, int access, uint32_t perm) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT && errno != EISDIR && errno != EPERM)
    return -1;
  return ::open(path.c_str(), access | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, perm);
}

class PosixReadable : public ReadableFile {
 public:
  PosixReadable(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  Result<size_t> ReadAt(int64_t off, char* buf, size_t n) override {
    size_t got = 0;
    while (got < n) {
      ssize_t r = ::pread(fd_.get(), buf + got, n - got, off + static_cast<int64_t>(got));
      if (r < 0) {
        if (errno == EINTR) continue;
        return Fail(SysError("read", path_, errno));
      }
      if (r == 0) break;
      got += static_cast<size_t>(r);
    }
    return got;
  }
  Result<size_t> Read(char* buf, size_t n) override {
    while (true) {
      ssize_t r = ::read(fd_.get(), buf, n);
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) return Fail(SysError("read", path_, errno));
      return static_cast<size_t>(r);
    }
  }

 private:
  Fd fd_;
  std::string path_;
};

// Fresh memory for a large read is faulted in up front, in huge pages where
// the system offers them: page by page, the faults cost more than the read
// (measured: a 16 MB state.json took 4,000 faults).
void Prefault(char* p, size_t n) {
  constexpr size_t kHuge = 2 << 20;
  if (n < kHuge) return;
  auto lo = reinterpret_cast<uintptr_t>(p);
  uintptr_t hugeLo = (lo + kHuge - 1) & ~(kHuge - 1);
  uintptr_t hugeHi = (lo + n) & ~(kHuge - 1);
  if (hugeHi > hugeLo)
    (void)::madvise(reinterpret_cast<void*>(hugeLo), hugeHi - hugeLo, MADV_HUGEPAGE);
#ifdef MADV_POPULATE_WRITE
  uintptr_t page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
  uintptr_t pageLo = (lo + page - 1) & ~(page - 1);
  uintptr_t pageHi = (lo + n) & ~(page - 1);
  if (pageHi > pageLo)
    (void)::madvise(reinterpret_cast<void*>(pageLo), pageHi - pageLo, MADV_POPULATE_WRITE);
#endif
}

// Unlinks `names` in the open folder `dfd` (the folder at `path`), a large
// list on all cores: freeing a large file's cached pages happens after its
// folder is unlocked, so a big folder empties faster. Gives how many went;
// the first failure, if none came before, goes to `first`.
size_t UnlinkAll(int dfd, const std::string& path, const std::vector<std::string>& names,
                 Status& first) {
  constexpr size_t kRun = 256;
  std::atomic<size_t> removed = 0;
  FirstFailure failed;
  (void)ParallelFor((names.size() + kRun - 1) / kRun, names.size() > 4 * kRun ? 0 : 1,
                    [&](size_t r, size_t) -> Status {
                      size_t last = std::min(names.size(), (r + 1) * kRun);
                      for (size_t k = r * kRun; k < last; ++k) {
                        const std::string& n = names[k];
                        if (::unlinkat(dfd, n.c_str(), 0) == 0) {
                          removed.fetch_add(1, std::memory_order_relaxed);
                        } else if (errno != ENOENT) {
                          failed.Record(k, SysError("remove", JoinPath(path, n), errno));
                        }
                      }
                      return {};
                    });
  if (auto s = failed.Take(); !s && first) first = std::move(s);
  return removed;
}

class PosixFS : public FileSystem {
 public:
  Result<FileInfo> Stat(const std::string& path) override { return StatAt(AT_FDCWD, path, path); }

  std::unique_ptr<FolderLookup> LookUpUnder(const std::string& root) override {
    return NewFolderLookup(root);
  }

  Result<std::string> ReadFile(const std::string& path) override {
    // Non-blocking: a named pipe in place of a file must not hang the open.
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (fd.get() < 0) return Fail(SysError("open", path, errno));
    struct stat st {};
    std::string out;
    size_t cap = 64 * 1024;
    if (::fstat(fd.get(), &st) != 0) return Fail(SysError("stat", path, errno));
    if (!S_ISREG(st.st_mode)) return Fail(Error(fmt::format("read {}: not a regular file", path)));
    if (st.st_size > 0) cap = static_cast<size_t>(st.st_size) + 1;
    // Read straight into the result; the size is only a hint (the file may grow).
    size_t len = 0;
    while (true) {
      if (len == out.size()) {
        // The count is passed on explicitly: libstdc++ 12 may hand the
        // operation a larger one than asked for.
        size_t grown = std::max(cap, out.size() * 2);
        out.resize_and_overwrite(grown, [grown](char*, size_t) { return grown; });
        Prefault(out.data() + len, grown - len);
      }
      ssize_t n = ::read(fd.get(), out.data() + len, out.size() - len);
      if (n < 0) {
        if (errno == EINTR) continue;
        return Fail(SysError("read", path, errno));
      }
      if (n == 0) break;
      len += static_cast<size_t>(n);
    }
    out.resize(len);
    return out;
  }

  Status WriteFile(const std::string& path, std::string_view data, uint32_t perm) override {
    Fd fd(CreateFresh(path, O_WRONLY, perm));
    if (fd.get() < 0) return Fail(SysError("open", path, errno));
    return WriteAllFd(fd.get(), data, path);
  }

  // A file without a name in the folder, given its name once written: the
  // folder's lock is taken once instead of twice (creating, renaming), and
  // eight download workers staging chunks in one folder wait less for it
  // (the 1 GiB game's download: 0.07 s sooner). Where the file system has no
  // such files, or /proc is missing, the usual way.
  Status WriteWhole(const std::string& path, std::string_view data, uint32_t perm) override {
    std::string dir(Dir(path));
    Fd fd(::open(dir.empty() ? "." : dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, perm));
    if (fd.get() < 0) return FileSystem::WriteWhole(path, data, perm);
    if (auto s = WriteAllFd(fd.get(), data, path); !s) return s;
    const std::string self = fmt::format("/proc/self/fd/{}", fd.get());
    auto link = [&](const std::string& to) {
      return ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, to.c_str(), AT_SYMLINK_FOLLOW) == 0;
    };
    if (link(path)) return {};
    if (errno != EEXIST) return FileSystem::WriteWhole(path, data, perm);
    // A file is there: this one takes its place by a rename.
    const std::string part = path + ".part";
    (void)::unlink(part.c_str());
    if (!link(part)) return FileSystem::WriteWhole(path, data, perm);
    if (auto s = Rename(part, path); !s) {
      (void)::unlink(part.c_str());
      return s;
    }
    return {};
  }

  Result<std::unique_ptr<ReadableFile>> OpenRead(const std::string& path) override {
    // Non-blocking, and only regular files: a named pipe or a device in the
    // game folder must never hang or feed a reader.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return Fail(SysError("open", path, errno));
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      ::close(fd);
      return Fail(Error(fmt::format("open {}: not a regular file", path)));
    }
    return std::unique_ptr<ReadableFile>(new PosixReadable(fd, path));
  }

  Result<std::unique_ptr<WritableFile>> OpenWrite(const std::string& path, uint32_t perm) override {
    int fd = CreateFresh(path, O_RDWR, perm);
    if (fd < 0) return Fail(SysError("open", path, errno));
    WriteTuning tuning;
    {
      std::lock_guard lock(tuningMu_);
      tuning = tuning_;
    }
    return NewFileWriter(UniqueFd(fd), path, tuning);
  }

  Status Rename(const std::string& from, const std::string& to) override {
    if (::rename(from.c_str(), to.c_str()) != 0) {
      return Fail(Error(fmt::format("rename {} {}: {}", from, to, SystemText(errno)),
                        errno == ENOENT ? ErrorKind::kNotFound : ErrorKind::kGeneric));
    }
    return {};
  }

  Status Link(const std::string& existing, const std::string& name) override {
    if (::linkat(AT_FDCWD, existing.c_str(), AT_FDCWD, name.c_str(), 0) != 0)
      return Fail(Error(fmt::format("link {} {}: {}", existing, name, SystemText(errno)),
                        errno == ENOENT ? ErrorKind::kNotFound : ErrorKind::kGeneric));
    return {};
  }

  Status Remove(const std::string& path) override {
    if (::unlink(path.c_str()) == 0) return {};
    int err = errno;
    if (err == EISDIR || err == EPERM) {
      if (::rmdir(path.c_str()) == 0) return {};
      if (errno != ENOTDIR) err = errno;
    }
    return Fail(SysError("remove", path, err));
  }

  Status RemoveDir(const std::string& path) override {
    if (::rmdir(path.c_str()) != 0) return Fail(SysError("remove", path, errno));
    return {};
  }

  Status RemoveAll(const std::string& path) override {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
      if (errno == ENOENT) return {};
      return Fail(SysError("lstat", path, errno));
    }
    if (S_ISDIR(st.st_mode)) {
      // Entries the listing says aren't folders are unlinked through the
      // open folder: no look-up of each one, no walk of the whole path. A
      // large folder (a staging folder of 100,000 chunks) is listed and
      // emptied a run of names at a time, never listed whole; as removing
      // while reading may make the listing skip names, it is read once more
      // from the start after a pass that removed any.
      constexpr size_t kBatch = 8192;
      std::vector<std::string> folders, files;
      Status first;
      if (DIR* d = ::opendir(path.c_str())) {
        const int dfd = ::dirfd(d);
        for (size_t removed = 1; removed > 0;) {
          removed = 0;
          folders.clear();
          ::rewinddir(d);
          for (bool end = false; !end;) {
            files.clear();
            while (!end && files.size() < kBatch) {
              dirent* e = ::readdir(d);
              end = e == nullptr;
              if (end) continue;
              std::string_view n = e->d_name;
              if (n == "." || n == "..") continue;
              (e->d_type == DT_DIR || e->d_type == DT_UNKNOWN ? folders : files).emplace_back(n);
            }
            removed += UnlinkAll(dfd, path, files, first);
          }
        }
        ::closedir(d);
      }
      for (const auto& n : folders) {
        if (auto s = RemoveAll(JoinPath(path, n)); !s && first) first = s;
      }
      if (::rmdir(path.c_str()) != 0 && errno != ENOENT)
        return Fail(SysError("remove", path, errno));
      return first;
    }
    if (::unlink(path.c_str()) != 0 && errno != ENOENT)
      return Fail(SysError("remove", path, errno));
    return {};
  }

  Status MkdirAll(const std::string& path, uint32_t perm) override {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) {
      if (S_ISDIR(st.st_mode)) return {};
      return Fail(SysError("mkdir", path, ENOTDIR));
    }
    std::string_view parent = Dir(path);
    if (!parent.empty() && parent != path) {
      if (auto s = MkdirAll(std::string(parent), perm); !s) return s;
    }
    if (::mkdir(path.c_str(), perm) != 0 && errno != EEXIST)
      return Fail(SysError("mkdir", path, errno));
    return {};
  }

  Status MakeExecutable(const std::string& path) override {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return Fail(SysError("chmod", path, errno));
    mode_t mode = st.st_mode & 07777;
    mode |= (mode & 0444) >> 2;
    if (::chmod(path.c_str(), mode) != 0) return Fail(SysError("chmod", path, errno));
    return {};
  }

  Status SyncFile(const std::string& path) override {
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) return Fail(SysError("sync", path, errno));
    if (::fsync(fd.get()) != 0) return Fail(SysError("sync", path, errno));
    return {};
  }

  Result<int64_t> FreeSpace(const std::string& path) override {
    struct statvfs v {};
    if (::statvfs(path.c_str(), &v) != 0) return Fail(SysError("free space", path, errno));
    // f_bavail, not f_bfree: the blocks kept for root aren't the launcher's.
    unsigned __int128 bytes = static_cast<unsigned __int128>(v.f_bavail) * v.f_frsize;
    return bytes > INT64_MAX ? INT64_MAX : static_cast<int64_t>(bytes);
  }

  void TuneWrites(const WriteTuning& tuning) override {
    std::lock_guard lock(tuningMu_);
    tuning_ = tuning;
    TuneFileWriters(tuning);
  }

  void ReleaseWriteBuffers() override { ReleaseFileWriterBuffers(); }

 private:
  std::mutex tuningMu_;
  WriteTuning tuning_;
};

}  // namespace

Status SyncFolder(const std::string& dir) {
  UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() < 0) return Fail(SysError("open", dir, errno));
  if (::fsync(fd.get()) != 0) return Fail(SysError("sync", dir, errno));
  return {};
}

Status SyncFileSystem(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return Fail(SysError("open", path, errno));
  if (::syncfs(fd.get()) != 0) return Fail(SysError("sync", path, errno));
  return {};
}

FileSystem& RealFS() {
  static PosixFS fs;
  return fs;
}

}  // namespace base

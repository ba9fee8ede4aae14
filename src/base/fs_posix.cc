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

#include "base/fs.h"
#include "base/heap.h"
#include "base/native_path.h"
#include "base/parallel.h"
#include "base/unique_fd.h"

namespace base {
namespace {

// The system's text for an error number. strerror looks it up in the
// locale's translations under a lock, which a fresh install's thousands of
// failed look-ups on all cores contend for (a 4,096-file plan: 5 ms of
// 35); the program never sets a locale, so the untranslated text is the same.
const char* ErrnoText(int err) {
  const char* text = ::strerrordesc_np(err);
  return text != nullptr ? text : std::strerror(err);
}

Error SysError(std::string_view op, const std::string& path, int err) {
  return Error(fmt::format("{} {}: {}", op, path, ErrnoText(err)),
               err == ENOENT                   ? ErrorKind::kNotFound
               : err == ENOSPC || err == EDQUOT ? ErrorKind::kNoSpace
                                                : ErrorKind::kGeneric);
}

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

Status ClearDirect(int fd, const std::string& path) {
  int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_DIRECT) != 0)
    return Fail(SysError("write", path, errno));
  return {};
}

// Writes all of the `count` buffers of `iov`, one after the other, at the
// file's position: directly while `direct` and the file system takes it,
// through the cache from its first refusal on (`direct` then turns false).
// `iov` is used up.
Status WriteBlocks(int fd, iovec* iov, size_t count, bool& direct, const std::string& path) {
  size_t first = 0;
  for (;;) {
    while (first < count && iov[first].iov_len == 0) ++first;
    if (first == count) return {};
    ssize_t w =
        ::writev(fd, iov + first, static_cast<int>(std::min<size_t>(count - first, IOV_MAX)));
    if (w < 0 && errno == EINTR) continue;
    if (w < 0 && errno == EINVAL && direct) {
      // The file system took the flag but refuses the write: go buffered.
      if (auto s = ClearDirect(fd, path); !s) return s;
      direct = false;
      continue;
    }
    if (w < 0) return Fail(SysError("write", path, errno));
    for (auto n = static_cast<size_t>(w); n > 0; ++first) {
      size_t k = std::min(n, iov[first].iov_len);
      iov[first].iov_base = static_cast<char*>(iov[first].iov_base) + k;
      iov[first].iov_len -= k;
      n -= k;
      if (iov[first].iov_len > 0) break;
    }
  }
}

Status WriteBlocks(int fd, const char* p, size_t n, bool& direct, const std::string& path) {
  iovec one{const_cast<char*>(p), n};
  return WriteBlocks(fd, &one, 1, direct, path);
}

// Writes all of `data` to a file without direct I/O.
Status WriteAllFd(int fd, std::string_view data, const std::string& path) {
  bool direct = false;
  return WriteBlocks(fd, data.data(), data.size(), direct, path);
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

// Direct I/O wants buffers, lengths and offsets aligned to the device's
// block; 4 KiB covers every common one. Every file being written holds one
// buffer, a large one two or, from those the pool keeps unused, up to four
// (the rebuild writes 16 at once), and each stays in the pool once touched.
// 128 KiB writes rebuild a game as fast as 256 KiB did (64 KiB: about a
// quarter slower).
constexpr size_t kDirectAlign = 4096;
constexpr size_t kDirectBuffer = 128 << 10;
// A file written behind (below) once this much of it is written: large
// enough for the packs, not for the many files of a few MiB that an update
// rewrites at once, whose second buffers would make its peak grow with the
// game.
constexpr int kBehindAfter = (4 << 20) / kDirectBuffer;

// Buffers are kept for the next file: a fresh one per file would cost new
// zeroed pages every time. They are mapped apart from the heap (and aligned
// to pages by that).
class BufferPool {
 public:
  PageBuffer Take() {
    {
      std::lock_guard lock(mu_);
      if (!free_.empty()) {
        PageBuffer b = std::move(free_.back());
        free_.pop_back();
        return b;
      }
    }
    return PageBuffer(kDirectBuffer);
  }
  // One kept for the next file, if more than `spare` are kept; never a new one.
  PageBuffer TakeKept(size_t spare) {
    std::lock_guard lock(mu_);
    if (free_.size() <= spare) return {};
    PageBuffer b = std::move(free_.back());
    free_.pop_back();
    return b;
  }
  void Give(PageBuffer b) {
    std::lock_guard lock(mu_);
    if (b && free_.size() < 32) free_.push_back(std::move(b));
  }
  void Release() {
    std::vector<PageBuffer> gone;
    std::lock_guard lock(mu_);
    gone.swap(free_);
  }

 private:
  std::mutex mu_;
  std::vector<PageBuffer> free_;
};

BufferPool& Buffers() {
  static BufferPool* pool = new BufferPool;  // outlives every writer, even at exit
  return *pool;
}

// A large file's full buffers are written by a thread of its own while the
// caller fills the next one: reading and hashing the content then overlap
// the disk's work instead of waiting for it (the largest files are rebuilt
// last, after the download, with nothing else left to overlap them). Besides
// its second buffer, a file takes buffers that the pool keeps unused (never
// new ones), up to kRing in all, and the thread writes every full one it
// has in one call: this disk takes 512 KiB writes in three quarters of the
// time 128 KiB ones need (a fresh 1 GiB install: 0.09 s less after the
// download), and buffers already kept add nothing to the peak.
class WriteBehind {
 public:
  WriteBehind(int fd, const std::string& path) : fd_(fd), path_(path), thread_([this] { Run(); }) {}
  ~WriteBehind() {
    {
      std::lock_guard lock(mu_);
      stop_ = true;
    }
    wake_.notify_one();
    thread_.join();
    for (auto& b : free_) Buffers().Give(std::move(b));
  }
  WriteBehind(const WriteBehind&) = delete;
  WriteBehind& operator=(const WriteBehind&) = delete;

  // Queues the first `n` bytes of `buf` after those queued before, and puts
  // a buffer to fill in its place. Reports an earlier write's failure, and
  // clears `direct` (once all queued are written) when the file went
  // buffered: from then on the caller writes.
  Status Hand(PageBuffer& buf, size_t n, bool& direct) {
    std::unique_lock lock(mu_);
    queue_.push_back({std::move(buf), n});
    wake_.notify_one();
    if (held_ < 2) buf = Buffers().Take();
    if (!buf && held_ < kRing) buf = Buffers().TakeKept(kKeptSpare);
    if (buf) {
      held_++;
    } else {
      done_.wait(lock, [&] { return !free_.empty(); });
      buf = std::move(free_.back());
      free_.pop_back();
    }
    if (!direct_) {
      done_.wait(lock, [&] { return queue_.empty() && !writing_; });
      direct = false;
    }
    if (err_) return Fail(*std::exchange(err_, std::nullopt));
    return {};
  }
  // Waits until every queued buffer is written. Clears `direct` when the
  // file went buffered meanwhile.
  Status Wait(bool& direct) {
    std::unique_lock lock(mu_);
    done_.wait(lock, [&] { return queue_.empty() && !writing_; });
    if (!direct_) direct = false;
    if (err_) return Fail(*std::exchange(err_, std::nullopt));
    return {};
  }

 private:
  static constexpr size_t kRing = 4;
  // Kept buffers left for files that start meanwhile, which would otherwise
  // map new ones.
  static constexpr size_t kKeptSpare = 4;

  struct Full {
    PageBuffer buf;
    size_t n;
  };

  void Run() {
    std::vector<Full> batch;
    std::vector<iovec> iov;
    std::unique_lock lock(mu_);
    for (;;) {
      wake_.wait(lock, [&] { return stop_ || !queue_.empty(); });
      if (queue_.empty()) return;
      batch.swap(queue_);
      writing_ = true;
      bool direct = direct_;
      const bool failed = err_.has_value();  // nothing is written after a failure
      lock.unlock();
      std::optional<Error> err;
      try {  // nothing may escape the thread
        iov.clear();
        for (auto& f : batch) iov.push_back({f.buf.data(), f.n});
        if (!failed) {
          if (auto s = WriteBlocks(fd_, iov.data(), iov.size(), direct, path_); !s)
            err = std::move(s.error());
        }
      } catch (const std::exception&) {
        err = Error("write: out of memory");
      }
      lock.lock();
      direct_ = direct;
      if (err && !err_) err_ = std::move(err);
      for (auto& f : batch) free_.push_back(std::move(f.buf));
      batch.clear();
      writing_ = false;
      done_.notify_all();
    }
  }

  const int fd_;
  const std::string& path_;
  std::mutex mu_;
  std::condition_variable wake_, done_;
  std::vector<Full> queue_;       // full, to write in this order
  std::vector<PageBuffer> free_;  // written, to fill again
  size_t held_ = 1;               // buffers of this file: the caller's first one
  bool writing_ = false;
  bool direct_ = true;
  bool stop_ = false;
  std::optional<Error> err_;
  std::thread thread_;  // last: starts once the rest is set
};

// A file written once and then flushed. Its data has to reach the disk
// anyway, so whole blocks bypass the page cache (O_DIRECT) where the file
// system allows: the bytes go to the disk once instead of first into cache
// pages that the flush then writes out. The tail that doesn't fill a block is
// written through the cache before the flush. A large file is written
// behind (above).
class PosixWritable : public WritableFile {
 public:
  PosixWritable(int fd, std::string path, bool direct)
      : fd_(fd), path_(std::move(path)), direct_(direct) {
    if (direct_) buf_ = Buffers().Take();
    if (direct_ && !buf_) {
      (void)buffered();
      direct_ = false;
    }
  }
  ~PosixWritable() override {
    (void)flush(true);
    behind_.reset();
    Buffers().Give(std::move(buf_));
  }

  Status Write(std::string_view data) override {
    while (!data.empty()) {
      if (!direct_) return WriteAllFd(fd_.get(), data, path_);
      size_t n = std::min(data.size(), kDirectBuffer - used_);
      std::memcpy(buf_.data() + used_, data.data(), n);
      used_ += n;
      data.remove_prefix(n);
      if (used_ == kDirectBuffer) {
        if (auto s = flush(false); !s) return s;
      }
    }
    return {};
  }

  Status WriteFrom(int64_t n, const Filler& fill) override {
    while (n > 0) {
      if (!direct_) return WritableFile::WriteFrom(n, fill);
      size_t len = static_cast<size_t>(std::min<int64_t>(n, kDirectBuffer - used_));
      if (auto s = fill(buf_.data() + used_, len); !s) return s;
      used_ += len;
      n -= static_cast<int64_t>(len);
      if (used_ == kDirectBuffer) {
        if (auto s = flush(false); !s) return s;
      }
    }
    return {};
  }

  Status Finish() override {
    if (auto s = flush(true); !s) return s;
    behind_.reset();
    if (direct_) {
      if (auto s = buffered(); !s) return s;
    }
    Buffers().Give(std::move(buf_));
    return {};
  }

  Status Sync() override {
    if (auto s = flush(true); !s) return s;
    if (::fsync(fd_.get()) != 0) return Fail(SysError("sync", path_, errno));
    return {};
  }

 private:
  // A full buffer goes to the disk (behind the caller when it can); with
  // `all`, everything held is written, its last part through the cache,
  // after which the file stays in buffered mode. Nothing is written after a
  // reported failure.
  Status flush(bool all) {
    Status s;
    if (!all && direct_ && fullWrites_ >= kBehindAfter && !triedBehind_) {
      triedBehind_ = true;
      try {
        behind_ = std::make_unique<WriteBehind>(fd_.get(), path_);
      } catch (const std::exception&) {
        // No thread: the caller writes, as for a small file.
      }
    }
    if (behind_ && !all && direct_) {  // a full buffer
      s = behind_->Hand(buf_, used_, direct_);
      used_ = 0;
      return s;
    }
    if (behind_) s = behind_->Wait(direct_);
    if (!s || used_ == 0) {
      used_ = 0;
      return s;
    }
    if (!direct_) {
      s = WriteAllFd(fd_.get(), std::string_view(buf_.data(), used_), path_);
      used_ = 0;
      return s;
    }
    if (!all) fullWrites_++;
    size_t whole = used_ / kDirectAlign * kDirectAlign;
    s = WriteBlocks(fd_.get(), buf_.data(), whole, direct_, path_);
    if (s && used_ > whole) {
      if (direct_) s = buffered();
      if (s) s = WriteAllFd(fd_.get(), std::string_view(buf_.data() + whole, used_ - whole), path_);
    }
    used_ = 0;
    return s;
  }

  Status buffered() {
    if (auto s = ClearDirect(fd_.get(), path_); !s) return s;
    direct_ = false;
    return {};
  }

  Fd fd_;
  std::string path_;
  bool direct_;
  PageBuffer buf_;
  size_t used_ = 0;
  int fullWrites_ = 0;  // full buffers the caller wrote itself
  bool triedBehind_ = false;
  std::unique_ptr<WriteBehind> behind_;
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
    Fd fd;
  };

  // The folder `dir`, relative to the root, opened; -1 with errno set.
  int folder(std::string_view dir) {
    if (open_.empty()) {
      int fd = ::open(root_.empty() ? "." : root_.c_str(), kLookupFolder);
      if (fd < 0) return -1;
      open_.push_back({0, Fd(fd)});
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
      open_.push_back({end, Fd(fd)});
      pos = end;
    }
    return open_.back().fd.get();
  }

  std::string root_;
  std::string dir_;         // the deepest open folder, relative to the root
  std::vector<Open> open_;  // the root first, then each folder of dir_ in turn
  std::string name_;        // scratch for a NUL-terminated name
};

// Unlinks `names` in the open folder `dfd` (the folder at `path`), a large
// list on all cores: freeing a large file's cached pages happens after its
// folder is unlocked, so a big folder empties faster. Gives how many went;
// the first failure, if none came before, goes to `first`.
size_t UnlinkAll(int dfd, const std::string& path, const std::vector<std::string>& names,
                 Status& first) {
  constexpr size_t kRun = 256;
  std::atomic<size_t> removed = 0;
  std::vector<std::optional<Error>> failed((names.size() + kRun - 1) / kRun);
  (void)ParallelFor(failed.size(), names.size() > 4 * kRun ? 0 : 1,
                    [&](size_t r, size_t) -> Status {
                      size_t last = std::min(names.size(), (r + 1) * kRun);
                      for (size_t k = r * kRun; k < last; ++k) {
                        const std::string& n = names[k];
                        if (::unlinkat(dfd, n.c_str(), 0) == 0) {
                          removed.fetch_add(1, std::memory_order_relaxed);
                        } else if (errno != ENOENT && !failed[r]) {
                          failed[r] = SysError("remove", JoinPath(path, n), errno);
                        }
                      }
                      return {};
                    });
  for (auto& e : failed) {
    if (e && first) first = Fail(std::move(*e));
  }
  return removed;
}

class PosixFS : public FileSystem {
 public:
  Result<FileInfo> Stat(const std::string& path) override {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return Fail(SysError("stat", path, errno));
    return InfoOf(st);
  }

  std::unique_ptr<FolderLookup> LookUpUnder(const std::string& root) override {
    return std::make_unique<PosixFolderLookup>(root);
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
    // Direct I/O where the file system has it; the open itself never asks,
    // so a refusal can't leave a half-made file behind.
    int flags = ::fcntl(fd, F_GETFL);
    bool direct = flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_DIRECT) == 0;
    return std::unique_ptr<WritableFile>(new PosixWritable(fd, path, direct));
  }

  Status Rename(const std::string& from, const std::string& to) override {
    if (::rename(from.c_str(), to.c_str()) != 0) {
      return Fail(Error(fmt::format("rename {} {}: {}", from, to, ErrnoText(errno)),
                        errno == ENOENT ? ErrorKind::kNotFound : ErrorKind::kGeneric));
    }
    return {};
  }

  Status Link(const std::string& existing, const std::string& name) override {
    if (::linkat(AT_FDCWD, existing.c_str(), AT_FDCWD, name.c_str(), 0) != 0)
      return Fail(Error(fmt::format("link {} {}: {}", existing, name, ErrnoText(errno)),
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
    struct statvfs v{};
    if (::statvfs(path.c_str(), &v) != 0) return Fail(SysError("free space", path, errno));
    // f_bavail, not f_bfree: the blocks kept for root aren't the launcher's.
    unsigned __int128 bytes = static_cast<unsigned __int128>(v.f_bavail) * v.f_frsize;
    return bytes > INT64_MAX ? INT64_MAX : static_cast<int64_t>(bytes);
  }

  void ReleaseWriteBuffers() override { Buffers().Release(); }
};

}  // namespace

std::string ShownPath(std::string_view path) { return std::string(path); }

std::string_view BaseName(std::string_view path) {
  size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

Result<std::string> AbsolutePath(std::string_view path) {
  if (path.starts_with('/')) return CleanPath(path);
  std::string cwd(4096, '\0');
  while (::getcwd(cwd.data(), cwd.size()) == nullptr) {
    if (errno != ERANGE) return Fail(Errorf("absolute path {}: {}", Quote(path), ErrnoText(errno)));
    cwd.resize(cwd.size() * 2);
  }
  cwd.resize(std::strlen(cwd.c_str()));
  return CleanPath(JoinPath(cwd, path));
}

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

UniqueFd::~UniqueFd() {
  if (fd_ >= 0) ::close(fd_);
}

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

FileSystem& RealFS() {
  static PosixFS fs;
  return fs;
}

}  // namespace base

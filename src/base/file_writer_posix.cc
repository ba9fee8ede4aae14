#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "base/file_writer.h"
#include "base/heap.h"
#include "base/sys_error.h"

namespace base {
namespace {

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

// Direct I/O wants buffers, lengths and offsets aligned to the device's
// block; 4 KiB covers every common one. Each buffer stays in the pool once
// touched.
constexpr size_t kDirectAlign = 4096;

// Buffers are kept for the next file: a fresh one per file would cost new
// zeroed pages every time. They are mapped apart from the heap (and aligned
// to pages by that).
class BufferPool {
 public:
  // New buffers are of the tuning's size; kept ones of another size go.
  void Retune(const WriteTuning& t) {
    std::vector<PageBuffer> gone;
    std::lock_guard lock(mu_);
    if (t.bufferBytes != bytes_) gone.swap(free_);
    bytes_ = t.bufferBytes;
    keep_ = t.poolBuffers;
  }
  PageBuffer Take(size_t bytes) {
    {
      std::lock_guard lock(mu_);
      if (!free_.empty()) {
        PageBuffer b = std::move(free_.back());
        free_.pop_back();
        if (b.size() == bytes) return b;
      }
    }
    return PageBuffer(bytes);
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
    if (b && b.size() == bytes_ && free_.size() < keep_) free_.push_back(std::move(b));
  }
  void Release() {
    std::vector<PageBuffer> gone;
    std::lock_guard lock(mu_);
    gone.swap(free_);
  }

 private:
  std::mutex mu_;
  std::vector<PageBuffer> free_;
  size_t bytes_ = WriteTuning{}.bufferBytes;
  size_t keep_ = WriteTuning{}.poolBuffers;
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
// new ones), up to the tuning's ring in all, and the thread writes every full one it
// has in one call: this disk takes 512 KiB writes in three quarters of the
// time 128 KiB ones need (a fresh 1 GiB install: 0.09 s less after the
// download), and buffers already kept add nothing to the peak.
class WriteBehind {
 public:
  WriteBehind(int fd, const std::string& path, const WriteTuning& tuning)
      : fd_(fd), path_(path), tuning_(tuning), thread_([this] { Run(); }) {}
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
    if (held_ < 2) buf = Buffers().Take(tuning_.bufferBytes);
    if (!buf && held_ < tuning_.ringBuffers) buf = Buffers().TakeKept(tuning_.keptSpare);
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
  const WriteTuning tuning_;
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
  PosixWritable(int fd, std::string path, bool direct, const WriteTuning& tuning)
      : fd_(fd),
        path_(std::move(path)),
        direct_(direct),
        tuning_(tuning),
        bufferBytes_(tuning.bufferBytes),
        behindAfter_(tuning.behindAfterBytes / static_cast<int64_t>(bufferBytes_)) {
    if (direct_) buf_ = Buffers().Take(bufferBytes_);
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
      size_t n = std::min(data.size(), bufferBytes_ - used_);
      std::memcpy(buf_.data() + used_, data.data(), n);
      used_ += n;
      data.remove_prefix(n);
      if (used_ == bufferBytes_) {
        if (auto s = flush(false); !s) return s;
      }
    }
    return {};
  }

  Status WriteFrom(int64_t n, const Filler& fill) override {
    while (n > 0) {
      if (!direct_) return WritableFile::WriteFrom(n, fill);
      size_t len = static_cast<size_t>(std::min<int64_t>(n, bufferBytes_ - used_));
      if (auto s = fill(buf_.data() + used_, len); !s) return s;
      used_ += len;
      n -= static_cast<int64_t>(len);
      if (used_ == bufferBytes_) {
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
    if (!all && direct_ && behindAfter_ > 0 && fullWrites_ >= behindAfter_ && !triedBehind_) {
      triedBehind_ = true;
      try {
        behind_ = std::make_unique<WriteBehind>(fd_.get(), path_, tuning_);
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

  UniqueFd fd_;
  std::string path_;
  bool direct_;
  const WriteTuning tuning_;
  const size_t bufferBytes_;
  const int64_t behindAfter_;  // full buffers written before the thread takes over; 0: never
  PageBuffer buf_;
  size_t used_ = 0;
  int64_t fullWrites_ = 0;  // full buffers the caller wrote itself
  bool triedBehind_ = false;
  std::unique_ptr<WriteBehind> behind_;
};

}  // namespace

Status WriteAllFd(int fd, std::string_view data, const std::string& path) {
  bool direct = false;
  return WriteBlocks(fd, data.data(), data.size(), direct, path);
}

std::unique_ptr<WritableFile> NewFileWriter(UniqueFd fd, std::string path,
                                            const WriteTuning& tuning) {
  // Direct I/O where the file system has it; the open itself never asks,
  // so a refusal can't leave a half-made file behind.
  int flags = ::fcntl(fd.get(), F_GETFL);
  bool direct = flags >= 0 && ::fcntl(fd.get(), F_SETFL, flags | O_DIRECT) == 0;
  return std::make_unique<PosixWritable>(fd.release(), std::move(path), direct, tuning);
}

void TuneFileWriters(const WriteTuning& tuning) { Buffers().Retune(tuning); }

void ReleaseFileWriterBuffers() { Buffers().Release(); }

}  // namespace base

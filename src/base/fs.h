// The narrow file-system interface the engine and the launcher reach the disk
// through, so tests can inject faults (a failed rename, a full disk, an open
// that fails). RealFileSystem is the POSIX implementation; all of it is
// thread-safe. Errors read "<op> <path>: <reason>"; a missing file or folder
// has kind kNotFound.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace base {

// What a path names, after following symbolic links. Only regular files are
// ever opened for reading: a named pipe or a device may never end.
enum class FileType { kRegular, kDir, kOther };

struct FileInfo {
  int64_t size = 0;
  int64_t mtime_ns = 0;  // nanoseconds since 1970-01-01 UTC
  bool is_dir = false;
  FileType type = FileType::kRegular;
  dev_t dev = 0;
  ino_t ino = 0;
};

class ReadableFile {
 public:
  virtual ~ReadableFile() = default;
  // Reads up to n bytes at `off`; fewer only at the end of the file.
  virtual Result<size_t> ReadAt(int64_t off, char* buf, size_t n) = 0;
  // Reads the rest of the file from the current position, in order.
  virtual Result<size_t> Read(char* buf, size_t n) = 0;
};

class WritableFile {
 public:
  virtual ~WritableFile() = default;  // closes
  virtual Status Write(std::string_view data) = 0;
  virtual Status Sync() = 0;
};

class FileSystem {
 public:
  virtual ~FileSystem() = default;
  virtual Result<FileInfo> Stat(const std::string& path) = 0;
  virtual Result<std::string> ReadFile(const std::string& path) = 0;
  // Creates or truncates, then writes all of `data`.
  virtual Status WriteFile(const std::string& path, std::string_view data, mode_t mode) = 0;
  virtual Result<std::unique_ptr<ReadableFile>> OpenRead(const std::string& path) = 0;
  // Creates or truncates a file that is written once and then flushed with
  // Sync: whole blocks may go to the disk directly, bypassing the page cache.
  virtual Result<std::unique_ptr<WritableFile>> OpenWrite(const std::string& path, mode_t mode) = 0;
  // Replaces `to` if it exists.
  virtual Status Rename(const std::string& from, const std::string& to) = 0;
  // Removes a file or an empty folder.
  virtual Status Remove(const std::string& path) = 0;
  // Removes an empty folder, never a file nor a symbolic link to a folder.
  virtual Status RemoveDir(const std::string& path) = 0;
  // Removes a folder and everything in it; a missing path is no error.
  virtual Status RemoveAll(const std::string& path) = 0;
  // Creates the folder and all missing parents.
  virtual Status MkdirAll(const std::string& path, mode_t mode) = 0;
  // Adds the execute bits wherever there are read bits.
  virtual Status MakeExecutable(const std::string& path) = 0;
};

// Closes a file descriptor on every way out. -1 holds nothing.
class UniqueFd {
 public:
  explicit UniqueFd(int fd = -1) : fd_(fd) {}
  ~UniqueFd();
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// The process's real file system.
FileSystem& RealFS();

// A byte count written in decimal with an optional K, M or G suffix (powers
// of 1024); nothing when malformed or out of range.
std::optional<uint64_t> ParseByteCount(std::string_view text);

// The parent folder of a slash-separated path ("" for a bare name).
std::string_view Dir(std::string_view path);
// `a` and `b` joined with one slash.
std::string JoinPath(std::string_view a, std::string_view b);
// Lexically cleaned: repeated slashes, "." and ".." elements resolved.
std::string CleanPath(std::string_view path);

}  // namespace base

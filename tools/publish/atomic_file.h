// Files that appear whole or not at all: written under a hidden temporary name
// in the target's own folder and renamed into place, so a server mirroring the
// output never sees half a file. Errors name the path and the system's reason.
// A TempFile belongs to one thread at a time; the functions may run on any.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace publish {

class TempFile {
 public:
  // A new, empty temporary file in `dir` (which must exist).
  static base::Result<TempFile> Create(const std::string& dir);

  TempFile(TempFile&& other) noexcept;
  TempFile& operator=(TempFile&&) = delete;
  // Removes the temporary file unless it was committed.
  ~TempFile();

  base::Status Write(std::string_view data);
  // Flushes the content to the disk (before a rename that must survive a crash).
  base::Status Sync();
  // Closes the file and renames it onto `path`, which must be in the same folder.
  base::Status Commit(const std::string& path);

  const std::string& path() const { return path_; }

 private:
  TempFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  int fd_ = -1;
  std::string path_;
};

// Writes `data` to `path` through a TempFile; with `sync`, the content and the
// rename are flushed to the disk before returning.
base::Status WriteFileAtomic(const std::string& path, std::string_view data, bool sync = false);

// Creates `dir` and its missing parents with permissions 0755.
base::Status MakeDirs(const std::string& dir);

// Flushes everything written to the file system that holds `path`.
base::Status SyncFileSystem(const std::string& path);

// `rel` under `dir`, with one slash between them.
std::string JoinPath(const std::string& dir, std::string_view rel);

// The folder part of `path` ("." when there is none).
std::string DirOf(const std::string& path);

// The whole content of a file.
base::Result<std::string> ReadWholeFile(const std::string& path);

// "<path>: <strerror(err)>".
base::Error SysError(std::string_view path, int err);

}  // namespace publish

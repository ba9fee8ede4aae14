// The narrow file-system interface the engine and the launcher reach the disk
// through, so tests can inject faults (a failed rename, a full disk, an open
// that fails); the path helpers every module shares are in paths.h. RealFS() is the
// system's implementation (fs_posix.cc, fs_win32.cc); all of it is thread-safe. Errors read
// "<op> <path>: <reason>"; a missing file or folder has kind kNotFound.
// Permissions are POSIX bits (0644); a system without them ignores them.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/paths.h"
#include "base/write_tuning.h"

namespace base {

// What a path names, after following symbolic links. Only regular files are
// ever opened for reading: a named pipe or a device may never end.
enum class FileType { kRegular, kDir, kOther };

struct FileInfo {
  int64_t size = 0;
  int64_t mtime_ns = 0;  // nanoseconds since 1970-01-01 UTC
  FileType type = FileType::kRegular;
  // The file's identity: equal pairs name the same file (device and inode,
  // or volume and file index).
  uint64_t dev = 0;
  uint64_t ino = 0;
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
  // Appends `n` bytes that `fill` puts straight where the file holds what it
  // writes, piece by piece: fill(dst, len) fills all `len` bytes at dst or
  // fails, which fails the call. Spares the caller a buffer of its own; by
  // default the pieces pass through a small one to Write.
  using Filler = std::function<Status(char* dst, size_t len)>;
  virtual Status WriteFrom(int64_t n, const Filler& fill);
  // Writes out what the file holds back; later writes go through the cache.
  // Called before a Sync that may wait long, so that buffers are free meanwhile.
  virtual Status Finish() { return {}; }
  virtual Status Sync() = 0;
};

// Looks files up by paths relative to one folder, many in a row, each as
// FileSystem::Stat sees the joined path (links followed). Where the system
// allows, the folders on the way stay open between look-ups, so paths taken
// in sorted order open each folder once; a folder moved meanwhile may still
// be seen where it was. One thread at a time; errors as Stat's.
class FolderLookup {
 public:
  virtual ~FolderLookup() = default;
  // `rel`: slash-separated, without empty, "." or ".." elements.
  virtual Result<FileInfo> Stat(std::string_view rel) = 0;
};

class FileSystem {
 public:
  virtual ~FileSystem() = default;
  virtual Result<FileInfo> Stat(const std::string& path) = 0;
  // Look-ups under `root`; by default each one is a Stat of the joined path.
  virtual std::unique_ptr<FolderLookup> LookUpUnder(const std::string& root);
  virtual Result<std::string> ReadFile(const std::string& path) = 0;
  // Creates a new file at `path` and writes all of `data`. Every file the
  // engine writes is a temporary one, so this and OpenWrite create afresh:
  // what was at the name (a leftover, a link) is removed first, and a link
  // is never followed. Something that can't be removed (a folder) fails it.
  virtual Status WriteFile(const std::string& path, std::string_view data, uint32_t perm) = 0;
  // Writes all of `data` to a file that appears under `path` only once
  // complete, replacing one there; not flushed. By default through
  // `<path>.part` and a rename; that file is removed after a failure. The
  // real one on Linux writes a file without a name and links it in, through
  // a `<path>.part` link only when a file is already at `path`.
  virtual Status WriteWhole(const std::string& path, std::string_view data, uint32_t perm);
  virtual Result<std::unique_ptr<ReadableFile>> OpenRead(const std::string& path) = 0;
  // Creates a new file, as WriteFile does, that is written once and then
  // flushed with Sync: whole blocks may go to the disk directly, bypassing
  // the page cache.
  virtual Result<std::unique_ptr<WritableFile>> OpenWrite(const std::string& path,
                                                          uint32_t perm) = 0;
  // Replaces `to` if it exists.
  virtual Status Rename(const std::string& from, const std::string& to) = 0;
  // Gives the file at `existing` a second name, `name`, which must not
  // exist (a hard link; a link at `existing` is not followed).
  virtual Status Link(const std::string& existing, const std::string& name) = 0;
  // Removes a file or an empty folder.
  virtual Status Remove(const std::string& path) = 0;
  // Removes an empty folder, never a file nor a symbolic link to a folder.
  virtual Status RemoveDir(const std::string& path) = 0;
  // Removes a folder and everything in it; a missing path is no error.
  virtual Status RemoveAll(const std::string& path) = 0;
  // Creates the folder and all missing parents.
  virtual Status MkdirAll(const std::string& path, uint32_t perm) = 0;
  // Adds the execute bits wherever there are read bits.
  virtual Status MakeExecutable(const std::string& path) = 0;
  // Flushes a file written earlier, and closed since, to the disk: its
  // content and its size.
  virtual Status SyncFile(const std::string& path) = 0;
  // Flushes a folder's entries (names made, renamed or removed in it) to
  // the disk; by default SyncFolder on the real disk.
  virtual Status SyncDir(const std::string& dir);
  // The bytes an unprivileged writer may still put on the volume that holds
  // `path` (an existing file or folder). Errors as Stat's.
  virtual Result<int64_t> FreeSpace(const std::string& path) = 0;
  // How OpenWrite's files use memory and threads from now on; files already
  // open keep theirs.
  virtual void TuneWrites(const WriteTuning&) {}
  // Hands back the memory kept for files still to be written (OpenWrite's
  // buffers), once a step that wrote many at once is done.
  virtual void ReleaseWriteBuffers() {}
};

// The process's real file system.
FileSystem& RealFS();

// A file that appears whole or not at all: written under a temporary path in
// the folder of its final one, then renamed into place by Commit. The
// temporary file is removed on any failure and when dropped uncommitted. One
// thread at a time.
class AtomicFile {
 public:
  // Creates (or truncates) the temporary file `tmp`.
  static Result<AtomicFile> Create(FileSystem& fs, std::string tmp);
  AtomicFile(AtomicFile&& other) noexcept;
  AtomicFile& operator=(AtomicFile&&) = delete;
  ~AtomicFile();

  Status Write(std::string_view data);
  // Flushes the content to the disk, before a rename that must survive a crash.
  Status Sync();
  // Writes out what the file still holds back, closes it and renames it onto
  // `path`.
  Status Commit(const std::string& path);

 private:
  AtomicFile(FileSystem& fs, std::unique_ptr<WritableFile> file, std::string tmp);
  // Closes and removes the temporary file.
  void Drop();

  FileSystem* fs_;
  std::unique_ptr<WritableFile> file_;
  std::string tmp_;
};

// Writes `data` to a file that appears under `path` only once complete,
// creating the folder first. Without `sync` or a `tmp` of its own, as
// `fs.WriteWhole` does; else to `tmp` (by default `<path>.part`), renamed
// onto `path`, and with `sync` the content reaches the disk before the
// rename and the rename before returning. On any failure the temporary file
// is removed and `path` is left as it was.
Status WriteFileAtomic(FileSystem& fs, const std::string& path, std::string_view data,
                       bool sync = false, std::string tmp = {});

// Flushes a folder's entries (a rename in it) to the disk. Real disk only.
Status SyncFolder(const std::string& dir);
// Flushes everything written to the file system that holds `path`. Real
// disk only.
Status SyncFileSystem(const std::string& path);

}  // namespace base

/*
 * Implements the file system interface on Win32 calls and hands out one shared instance through
 * RealFS. Paths are widened by WidePath for the system calls and named in the errors. Files are
 * opened for reading by OpenRegular and made for writing by Create; each returns a Handle that
 * either moves into the file object given to the caller or closes when the method ends. Files are
 * deleted through DeleteAnyFile, whose callers read the cause from GetLastError, so it has to
 * leave that value right. RemoveAll and FlushTree both walk folders with ListNames and remember
 * the first failure while they go on.
 */
#include <windows.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "base/fs.h"
#include "base/sys_error.h"
#include "base/wide_path.h"

namespace base {

namespace {

// Windows tells a missing last name (file not found) from a missing folder on the way to it (path
// not found); callers here treat both as absent.
bool IsNotFound(DWORD err) { return err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND; }

// Sole owner of a system handle. A moved-from Handle holds INVALID_HANDLE_VALUE, so the handle is
// closed once, by its last owner. There is no assignment: a Handle keeps what it was built with
// until it is moved from.
class Handle {
 public:
  explicit Handle(HANDLE h = INVALID_HANDLE_VALUE) : h_(h) {}
  ~Handle() {
    if (ok()) CloseHandle(h_);
  }
  Handle(Handle&& o) noexcept : h_(std::exchange(o.h_, INVALID_HANDLE_VALUE)) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  HANDLE get() const { return h_; }
  // Win32 has two values for "no handle": CreateFileW fails with INVALID_HANDLE_VALUE, other calls
  // with null. Neither may be closed.
  bool ok() const { return h_ != INVALID_HANDLE_VALUE && h_ != nullptr; }

 private:
  HANDLE h_;
};

// Delete sharing lets others rename or delete a file while it is open here.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// One system call moves at most this much.
constexpr size_t kMaxIo = 1u << 30;

// Reads at a given offset until n bytes are in or the file ends, so a count below n means the end
// was reached, not that more could be had by asking again.
Result<size_t> ReadAtHandle(HANDLE h, int64_t off, char* buf, size_t n, std::string_view path) {
  size_t got = 0;
  while (got < n) {
    OVERLAPPED ov{};
    // The offset travels in two 32-bit halves: 5 GiB is 0x140000000, so OffsetHigh is 1 and Offset
    // is 0x40000000.
    uint64_t at = static_cast<uint64_t>(off) + got;
    ov.Offset = static_cast<DWORD>(at);
    ov.OffsetHigh = static_cast<DWORD>(at >> 32);
    DWORD want = static_cast<DWORD>(std::min(n - got, kMaxIo));
    DWORD r = 0;
    if (!::ReadFile(h, buf + got, want, &r, &ov)) {
      DWORD err = GetLastError();
      // With an explicit offset, a read starting at or past the end fails with this code. That is
      // the normal end here, and what was read before it still counts.
      if (err == ERROR_HANDLE_EOF) break;
      return Fail(SysError("read", path, err));
    }
    if (r == 0) break;
    got += r;
  }
  return got;
}

// Writes at the handle's own file position, which each call advances, so successive writes land
// end to end. A view of 2.5 GiB goes out as 1, 1 and 0.5 GiB.
Status WriteAllHandle(HANDLE h, std::string_view data, std::string_view path) {
  while (!data.empty()) {
    DWORD n = 0;
    DWORD want = static_cast<DWORD>(std::min(data.size(), kMaxIo));
    if (!::WriteFile(h, data.data(), want, &n, nullptr))
      return Fail(SysError("write", path, GetLastError()));
    data.remove_prefix(n);
  }
  return {};
}

// Opens an existing regular file for reading. Links are followed; a folder,
// a pipe or a device is refused.
Result<Handle> OpenRegular(const std::string& path) {
  std::wstring w = WidePath(path);
  Handle h(CreateFileW(w.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!h.ok()) {
    // Saved before the attribute query, which can overwrite it. Opening a folder this way fails
    // with a plain "access denied", so the attributes are asked to give the clearer message.
    DWORD err = GetLastError();
    DWORD attr = GetFileAttributesW(w.c_str());
    if (attr != INVALID_FILE_ATTRIBUTES && (attr & FILE_ATTRIBUTE_DIRECTORY))
      return Fail(Errorf("open {}: not a regular file", ShownPath(path)));
    return Fail(SysError("open", path, err));
  }
  // A pipe or a device can open without error; only its handle type shows it is no disk file.
  if (GetFileType(h.get()) != FILE_TYPE_DISK)
    return Fail(Errorf("open {}: not a regular file", ShownPath(path)));
  return h;
}

class WinReadable : public ReadableFile {
 public:
  WinReadable(Handle h, std::string path) : h_(std::move(h)), path_(std::move(path)) {}
  Result<size_t> ReadAt(int64_t off, char* buf, size_t n) override {
    return ReadAtHandle(h_.get(), off, buf, n, path_);
  }
  // Makes a single system call, so it may return fewer than n bytes; 0 means the end when n is not
  // 0.
  Result<size_t> Read(char* buf, size_t n) override {
    // The position is kept here: ReadAt must not move it.
    OVERLAPPED ov{};
    ov.Offset = static_cast<DWORD>(pos_);
    ov.OffsetHigh = static_cast<DWORD>(pos_ >> 32);
    DWORD r = 0;
    if (!::ReadFile(h_.get(), buf, static_cast<DWORD>(std::min(n, kMaxIo)), &r, &ov)) {
      DWORD err = GetLastError();
      if (err == ERROR_HANDLE_EOF) return size_t{0};
      return Fail(SysError("read", path_, err));
    }
    // Moves on by what arrived, not by what was asked; a failed read leaves the position where it
    // was.
    pos_ += r;
    return static_cast<size_t>(r);
  }

 private:
  Handle h_;
  std::string path_;
  uint64_t pos_ = 0;
};

// Holds no buffer of its own: each Write goes straight to the system, and Sync has only the
// system's cache to flush. Destroying it closes the handle without a flush.
class WinWritable : public WritableFile {
 public:
  WinWritable(Handle h, std::string path) : h_(std::move(h)), path_(std::move(path)) {}
  Status Write(std::string_view data) override { return WriteAllHandle(h_.get(), data, path_); }
  Status Sync() override {
    if (!FlushFileBuffers(h_.get())) return Fail(SysError("sync", path_, GetLastError()));
    return {};
  }

 private:
  Handle h_;
  std::string path_;
};

bool DeleteAnyFile(const std::wstring& w);

// A new file, or a failure. What was at that name (a file left by a killed
// run, or a link someone put there) is deleted first, and the new one is
// made only where nothing is: a reparse point is never followed, so bytes
// meant for the game's folder never land where a link points.
Result<Handle> Create(const std::string& path, DWORD access) {
  const std::wstring w = WidePath(path);
  if (!DeleteAnyFile(w)) {
    // Nothing at that name is the usual case. Access denied is let through because a folder there
    // gives it too; CREATE_NEW below then fails and reports the error.
    DWORD err = GetLastError();
    if (err != ERROR_FILE_NOT_FOUND && err != ERROR_PATH_NOT_FOUND && err != ERROR_ACCESS_DENIED)
      return Fail(SysError("open", path, err));
  }
  // No write sharing: nobody else writes into a file while it is made.
  Handle h(CreateFileW(w.c_str(), access, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                       FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!h.ok()) return Fail(SysError("open", path, GetLastError()));
  return h;
}

// The parent of a path written with either separator ("" for a bare name).
std::string_view Parent(std::string_view path) {
  size_t p = path.find_last_of("/\\");
  if (p == std::string_view::npos) return {};
  // "/x" gives "/", since an empty result would mean a bare name. Elsewhere the separator is
  // dropped: "C:\g\x" gives "C:\g".
  if (p == 0) return path.substr(0, 1);
  return path.substr(0, p);
}

// Deletes a file; a read-only one too, as on other systems.
bool DeleteAnyFile(const std::wstring& w) {
  if (DeleteFileW(w.c_str())) return true;
  // Kept because the attribute query may replace it, and callers read the cause of the failed
  // delete from GetLastError.
  DWORD err = GetLastError();
  DWORD attr = GetFileAttributesW(w.c_str());
  // Only a refusal on a read-only file is worth a second try; for anything else the first error is
  // put back.
  if (err != ERROR_ACCESS_DENIED || attr == INVALID_FILE_ATTRIBUTES ||
      !(attr & FILE_ATTRIBUTE_READONLY)) {
    SetLastError(err);
    return false;
  }
  SetFileAttributesW(w.c_str(), attr & ~FILE_ATTRIBUTE_READONLY);
  if (DeleteFileW(w.c_str())) return true;
  err = GetLastError();
  // The file stays after all, so it gets its read-only mark back. This call can change the last
  // error, hence the restore after it.
  SetFileAttributesW(w.c_str(), attr);
  SetLastError(err);
  return false;
}

// Collects all names before returning, so the search is closed by the time a caller deletes
// entries or descends into them. A folder that can't be searched gives an empty list.
std::vector<std::string> ListNames(const std::string& dir) {
  std::vector<std::string> names;
  WIN32_FIND_DATAW fd;
  HANDLE f = FindFirstFileW((WidePath(dir) + L"\\*").c_str(), &fd);
  if (f == INVALID_HANDLE_VALUE) return names;
  do {
    std::wstring_view n = fd.cFileName;
    if (n != L"." && n != L"..") names.push_back(Narrow(n));
  } while (FindNextFileW(f, &fd));
  FindClose(f);
  return names;
}

// Flushes a closed file's content and size to the disk.
Status FlushFile(const std::string& path) {
  // FlushFileBuffers demands write access, though nothing is written here. OPEN_EXISTING keeps a
  // missing file from being created.
  Handle h(CreateFileW(WidePath(path).c_str(), GENERIC_WRITE, kShareAll, nullptr, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!h.ok() || !FlushFileBuffers(h.get())) return Fail(SysError("sync", path, GetLastError()));
  return {};
}

class WinFS : public FileSystem {
 public:
  // Asks an open handle rather than the name, so all values describe the same file. Attribute
  // access is enough and needs no right to read the content.
  Result<FileInfo> Stat(const std::string& path) override {
    // Backup semantics open folders too; reparse points are followed.
    Handle h(CreateFileW(WidePath(path).c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!h.ok()) return Fail(SysError("stat", path, GetLastError()));
    BY_HANDLE_FILE_INFORMATION bi{};
    if (!GetFileInformationByHandle(h.get(), &bi))
      return Fail(SysError("stat", path, GetLastError()));
    FileInfo fi;
    fi.size =
        static_cast<int64_t>((static_cast<uint64_t>(bi.nFileSizeHigh) << 32) | bi.nFileSizeLow);
    uint64_t ticks = (static_cast<uint64_t>(bi.ftLastWriteTime.dwHighDateTime) << 32) |
                     bi.ftLastWriteTime.dwLowDateTime;
    // 100 ns ticks since 1601.
    fi.mtime_ns = (static_cast<int64_t>(ticks) - 116444736000000000LL) * 100;
    fi.type = (bi.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? FileType::kDir
              : GetFileType(h.get()) == FILE_TYPE_DISK              ? FileType::kRegular
                                                                    : FileType::kOther;
    // Volume and file index together identify a file: two hard links to it show the same pair.
    fi.dev = bi.dwVolumeSerialNumber;
    fi.ino = (static_cast<uint64_t>(bi.nFileIndexHigh) << 32) | bi.nFileIndexLow;
    return fi;
  }

  Result<std::string> ReadFile(const std::string& path) override {
    auto h = OpenRegular(path);
    if (!h) return Fail(h.error());
    LARGE_INTEGER size{};
    size_t cap = 64 * 1024;
    // One spare byte lets the end be seen without growing the buffer: a 10-byte file gets 11, the
    // first read fills 10, the second asks for 1 and gets 0.
    if (GetFileSizeEx(h->get(), &size) && size.QuadPart > 0)
      cap = static_cast<size_t>(size.QuadPart) + 1;
    std::string out;
    size_t len = 0;
    while (true) {
      if (len == out.size()) {
        // The first pass takes cap; later ones double, since the file may have grown after its
        // size was asked.
        size_t grown = std::max(cap, out.size() * 2);
        // Sizes the string without zeroing bytes the read will overwrite; the resize after the
        // loop cuts off what was never filled.
        out.resize_and_overwrite(grown, [grown](char*, size_t) { return grown; });
      }
      DWORD n = 0;
      DWORD want = static_cast<DWORD>(std::min(out.size() - len, kMaxIo));
      if (!::ReadFile(h->get(), out.data() + len, want, &n, nullptr))
        return Fail(SysError("read", path, GetLastError()));
      if (n == 0) break;
      len += n;
    }
    out.resize(len);
    return out;
  }

  // The old file is deleted, not truncated, so another hard link to it keeps the old content. If
  // writing fails midway, the part written stays under the name.
  Status WriteFile(const std::string& path, std::string_view data, uint32_t) override {
    auto h = Create(path, GENERIC_WRITE);
    if (!h) return Fail(h.error());
    return WriteAllHandle(h->get(), data, path);
  }

  Result<std::unique_ptr<ReadableFile>> OpenRead(const std::string& path) override {
    auto h = OpenRegular(path);
    if (!h) return Fail(h.error());
    return std::unique_ptr<ReadableFile>(new WinReadable(std::move(*h), path));
  }

  Result<std::unique_ptr<WritableFile>> OpenWrite(const std::string& path, uint32_t) override {
    auto h = Create(path, GENERIC_WRITE);
    if (!h) return Fail(h.error());
    return std::unique_ptr<WritableFile>(new WinWritable(std::move(*h), path));
  }

  Status Rename(const std::string& from, const std::string& to) override {
    // Write-through returns only once the move is on the disk. Copying is not allowed by these
    // flags, so a move to another volume fails.
    if (!MoveFileExW(WidePath(from).c_str(), WidePath(to).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      DWORD err = GetLastError();
      return Fail(
          Error(fmt::format("rename {} {}: {}", ShownPath(from), ShownPath(to), SystemMessage(err)),
                IsNotFound(err) ? ErrorKind::kNotFound : ErrorKind::kGeneric));
    }
    return {};
  }

  Status Remove(const std::string& path) override {
    std::wstring w = WidePath(path);
    DWORD attr = GetFileAttributesW(w.c_str());
    if (attr == INVALID_FILE_ATTRIBUTES) return Fail(SysError("remove", path, GetLastError()));
    // A link to a folder carries the directory attribute as well, and RemoveDirectoryW then
    // removes the link alone. A folder that isn't empty fails.
    bool ok = (attr & FILE_ATTRIBUTE_DIRECTORY) ? RemoveDirectoryW(w.c_str()) : DeleteAnyFile(w);
    if (!ok) return Fail(SysError("remove", path, GetLastError()));
    return {};
  }

  Status RemoveDir(const std::string& path) override {
    std::wstring w = WidePath(path);
    DWORD attr = GetFileAttributesW(w.c_str());
    if (attr == INVALID_FILE_ATTRIBUTES) return Fail(SysError("remove", path, GetLastError()));
    // A link to a folder is not the folder: removing it here would be a
    // surprise to a caller that asked for an empty folder.
    if (!(attr & FILE_ATTRIBUTE_DIRECTORY) || (attr & FILE_ATTRIBUTE_REPARSE_POINT))
      return Fail(SysError("remove", path, ERROR_DIRECTORY));
    if (!RemoveDirectoryW(w.c_str())) return Fail(SysError("remove", path, GetLastError()));
    return {};
  }

  Status RemoveAll(const std::string& path) override {
    std::wstring w = WidePath(path);
    DWORD attr = GetFileAttributesW(w.c_str());
    if (attr == INVALID_FILE_ATTRIBUTES) {
      DWORD err = GetLastError();
      if (IsNotFound(err)) return {};
      return Fail(SysError("stat", path, err));
    }
    if ((attr & FILE_ATTRIBUTE_DIRECTORY) && !(attr & FILE_ATTRIBUTE_REPARSE_POINT)) {
      // Starts as success and takes the first failure only; the loop goes on past it so that as
      // much as possible is removed.
      Status first;
      for (const auto& n : ListNames(path)) {
        if (auto s = RemoveAll(JoinPath(path, n)); !s && first) first = s;
      }
      // A folder that vanished in the meantime counts as removed.
      if (!RemoveDirectoryW(w.c_str()) && !IsNotFound(GetLastError()))
        return Fail(SysError("remove", path, GetLastError()));
      return first;
    }
    // A linked folder loses only its link.
    bool ok = (attr & FILE_ATTRIBUTE_DIRECTORY) ? RemoveDirectoryW(w.c_str()) : DeleteAnyFile(w);
    if (!ok && !IsNotFound(GetLastError())) return Fail(SysError("remove", path, GetLastError()));
    return {};
  }

  Status MkdirAll(const std::string& path, uint32_t perm) override {
    std::wstring w = WidePath(path);
    DWORD attr = GetFileAttributesW(w.c_str());
    if (attr != INVALID_FILE_ATTRIBUTES) {
      if (attr & FILE_ATTRIBUTE_DIRECTORY) return {};
      return Fail(SysError("mkdir", path, ERROR_DIRECTORY));
    }
    std::string_view parent = Parent(path);
    // Stop at a drive ("C:") or the root.
    if (!parent.empty() && parent != path && !(parent.size() == 2 && parent[1] == ':') &&
        !std::all_of(parent.begin(), parent.end(), [](char c) { return c == '/' || c == '\\'; })) {
      // Parents come first: for "C:/g/a/b" with only "C:/g" there, the call for "C:/g/a" finds
      // "C:/g" and makes "a", then this one makes "b".
      if (auto s = MkdirAll(std::string(parent), perm); !s) return s;
    }
    // Someone else may have made the folder since the check above, so finding it there is no
    // failure.
    if (!CreateDirectoryW(w.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
      return Fail(SysError("mkdir", path, GetLastError()));
    return {};
  }

  // Windows runs any file that looks like a program: nothing to add.
  Status MakeExecutable(const std::string&) override { return {}; }

  Status SyncFile(const std::string& path) override { return FlushFile(path); }

  Status Link(const std::string& existing, const std::string& name) override {
    // CreateHardLinkW takes the new name first, the reverse of this method's order.
    if (!CreateHardLinkW(WidePath(name).c_str(), WidePath(existing).c_str(), nullptr)) {
      DWORD err = GetLastError();
      return Fail(Error(
          fmt::format("link {} {}: {}", ShownPath(existing), ShownPath(name), SystemMessage(err)),
          IsNotFound(err) ? ErrorKind::kNotFound : ErrorKind::kGeneric));
    }
    return {};
  }

  Result<int64_t> FreeSpace(const std::string& path) override {
    // The caller's share, quotas included.
    ULARGE_INTEGER avail{};
    if (!GetDiskFreeSpaceExW(WidePath(path).c_str(), &avail, nullptr, nullptr))
      return Fail(SysError("free space", path, GetLastError()));
    // Capped, as a larger unsigned value would turn negative in the signed result.
    return avail.QuadPart > INT64_MAX ? INT64_MAX : static_cast<int64_t>(avail.QuadPart);
  }
};

// Links are skipped, so the walk stays inside the tree and can't run in circles; a name that is
// gone is skipped too. The whole recursion shares `first`, which is set only while it still holds
// success, so later failures don't replace the earliest.
void FlushTree(const std::string& path, Status& first) {
  std::wstring w = WidePath(path);
  DWORD attr = GetFileAttributesW(w.c_str());
  if (attr == INVALID_FILE_ATTRIBUTES || (attr & FILE_ATTRIBUTE_REPARSE_POINT)) return;
  if (attr & FILE_ATTRIBUTE_DIRECTORY) {
    for (const auto& n : ListNames(path)) FlushTree(JoinPath(path, n), first);
    return;
  }
  if (Status s = FlushFile(path); !s && first) first = s;
}

}  // namespace

// A rename on NTFS is journaled with the folder: there is nothing to flush.
Status SyncFolder(const std::string&) { return {}; }

// Flushing a whole volume needs administrator rights: each file under `path`
// is flushed instead.
Status SyncFileSystem(const std::string& path) {
  Status first;
  FlushTree(path, first);
  return first;
}

// The instance is built on the first call, which C++ makes safe between threads, and every caller
// gets the same one.
FileSystem& RealFS() {
  static WinFS fs;
  return fs;
}

}  // namespace base

/*
 * Supplies the parts of file access that rest only on the virtual calls of a FileSystem or
 * WritableFile, so they work over a real or a test implementation alike. Whole-file writes share
 * one path: the bytes go to a temporary name, which is then renamed onto the final one. AtomicFile
 * splits that path into steps and owns the temporary file until Commit succeeds; a failed step or
 * its destructor goes through Drop, which removes the file.
 */
#include "base/fs.h"

#include <algorithm>
#include <charconv>
#include <utility>
#include <vector>

namespace base {
namespace {

class JoinedLookup : public FolderLookup {
 public:
  JoinedLookup(FileSystem& fs, std::string root) : fs_(fs), root_(std::move(root)) {}
  Result<FileInfo> Stat(std::string_view rel) override { return fs_.Stat(JoinPath(root_, rel)); }

 private:
  // Held by reference, so the file system must outlive the look-up.
  FileSystem& fs_;
  std::string root_;
};

}  // namespace

std::unique_ptr<FolderLookup> FileSystem::LookUpUnder(const std::string& root) {
  return std::make_unique<JoinedLookup>(*this, root);
}

namespace {

Status WriteAndRename(FileSystem& fs, const std::string& tmp, const std::string& path,
                      std::string_view data, uint32_t perm) {
  Status s = fs.WriteFile(tmp, data, perm);
  if (s) s = fs.Rename(tmp, path);
  // The removal's own result is dropped, so the caller sees the error that stopped the write or
  // the rename.
  if (!s) (void)fs.Remove(tmp);
  return s;
}

}  // namespace

Status FileSystem::SyncDir(const std::string& dir) { return SyncFolder(dir); }

Status FileSystem::WriteWhole(const std::string& path, std::string_view data, uint32_t perm) {
  return WriteAndRename(*this, path + ".part", path, data, perm);
}

Status WritableFile::WriteFrom(int64_t n, const Filler& fill) {
  // On the stack: worker threads write many files, and heap blocks per call
  // would be churned for every chunk.
  char piece[16 << 10];
  while (n > 0) {
    // With n = 40000 the pieces are 16384, 16384 and 7232 bytes. A failing fill leaves the earlier
    // pieces written.
    size_t len = static_cast<size_t>(std::min<int64_t>(n, sizeof piece));
    if (auto s = fill(piece, len); !s) return s;
    if (auto s = Write(std::string_view(piece, len)); !s) return s;
    n -= static_cast<int64_t>(len);
  }
  return {};
}

AtomicFile::AtomicFile(FileSystem& fs, std::unique_ptr<WritableFile> file, std::string tmp)
    : fs_(&fs), file_(std::move(file)), tmp_(std::move(tmp)) {}

// Emptying the source's tmp_ keeps its destructor from removing the file that now belongs to this
// object.
AtomicFile::AtomicFile(AtomicFile&& other) noexcept
    : fs_(other.fs_), file_(std::move(other.file_)), tmp_(std::exchange(other.tmp_, {})) {}

AtomicFile::~AtomicFile() { Drop(); }

Result<AtomicFile> AtomicFile::Create(FileSystem& fs, std::string tmp) {
  auto f = fs.OpenWrite(tmp, 0644);
  if (!f) return Fail(f.error());
  return AtomicFile(fs, std::move(*f), std::move(tmp));
}

void AtomicFile::Drop() {
  file_.reset();
  // tmp_ is emptied as it is handed over, so the destructor's Drop after a failed step removes
  // nothing twice.
  if (!tmp_.empty()) (void)fs_->Remove(std::exchange(tmp_, {}));
}

Status AtomicFile::Write(std::string_view data) {
  if (!file_) return Fail(Errorf("write {}: already closed", tmp_));
  Status s = file_->Write(data);
  if (!s) Drop();
  return s;
}

Status AtomicFile::Sync() {
  if (!file_) return Fail(Errorf("sync {}: already closed", tmp_));
  Status s = file_->Sync();
  if (!s) Drop();
  return s;
}

Status AtomicFile::Commit(const std::string& path) {
  if (!file_) return Fail(Errorf("rename {}: already closed", tmp_));
  // What the file still holds back is written while a failure can be told:
  // closing it would drop the error, and the rename would then put a
  // truncated file in place.
  if (Status s = file_->Finish(); !s) {
    Drop();
    return s;
  }
  file_.reset();  // closed before the rename: some systems can't rename an open file
  Status s = fs_->Rename(tmp_, path);
  if (!s) {
    Drop();
    return s;
  }
  // The temporary name is gone after the rename; clearing it leaves the destructor nothing to
  // remove.
  tmp_.clear();
  return {};
}

Status WriteFileAtomic(FileSystem& fs, const std::string& path, std::string_view data, bool sync,
                       std::string tmp) {
  std::string dir(Dir(path));
  (void)fs.MkdirAll(dir, 0755);
  if (!sync) {
    if (tmp.empty()) return fs.WriteWhole(path, data, 0644);
    return WriteAndRename(fs, tmp, path, data, 0644);
  }
  if (tmp.empty()) tmp = path + ".part";
  auto f = AtomicFile::Create(fs, tmp);
  if (!f) return Fail(f.error());
  if (auto s = f->Write(data); !s) return s;
  if (auto s = f->Sync(); !s) return s;
  if (auto s = f->Commit(path); !s) return s;
  // Only after the rename, since it is the folder's new entry that must reach the disk.
  return fs.SyncDir(dir.empty() ? "." : dir);
}

}  // namespace base

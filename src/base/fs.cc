#include "base/fs.h"

#include <algorithm>
#include <charconv>
#include <utility>
#include <vector>

#include "base/sha256.h"

namespace base {
namespace {

class JoinedLookup : public FolderLookup {
 public:
  JoinedLookup(FileSystem& fs, std::string root) : fs_(fs), root_(std::move(root)) {}
  Result<FileInfo> Stat(std::string_view rel) override { return fs_.Stat(JoinPath(root_, rel)); }

 private:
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
  if (!s) (void)fs.Remove(tmp);
  return s;
}

}  // namespace

Status FileSystem::SyncDir(const std::string& dir) { return SyncFolder(dir); }

Status FileSystem::WriteWhole(const std::string& path, std::string_view data, uint32_t perm) {
  return WriteAndRename(*this, path + ".part", path, data, perm);
}

std::string_view Dir(std::string_view path) {
  size_t p = path.rfind('/');
  if (p == std::string_view::npos) return {};
  if (p == 0) return path.substr(0, 1);
  return path.substr(0, p);
}

std::string JoinPath(std::string_view a, std::string_view b) {
  if (a.empty()) return std::string(b);
  std::string out(a);
  if (out.back() != '/') out.push_back('/');
  out.append(b);
  return out;
}

std::string CleanPath(std::string_view path) {
  if (path.empty()) return ".";
  bool rooted = path.front() == '/';
  std::vector<std::string_view> parts;
  size_t i = 0;
  while (i <= path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    std::string_view el = path.substr(i, j - i);
    if (el.empty() || el == ".") {
    } else if (el == "..") {
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(el);
      }
    } else {
      parts.push_back(el);
    }
    i = j + 1;
  }
  std::string out = rooted ? "/" : "";
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k) out.push_back('/');
    out.append(parts[k]);
  }
  if (out.empty()) out = ".";
  return out;
}

std::string SiblingName(std::string_view path, std::string_view suffix) {
  const size_t slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (name.size() + suffix.size() <= kMaxNameBytes) return std::string(path).append(suffix);
  constexpr size_t kTag = 1 + 16;  // "~" and the hash's digits
  size_t keep = kMaxNameBytes > suffix.size() + kTag ? kMaxNameBytes - suffix.size() - kTag : 0;
  keep = std::min(keep, name.size());
  // Never half a character: step back over UTF-8 continuation bytes.
  while (keep > 0 && keep < name.size() && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80)
    --keep;
  std::string out(path.substr(0, path.size() - name.size()));
  out.append(name.substr(0, keep)).append("~");
  out.append(Sha256HexOf(name).substr(0, 16)).append(suffix);
  return out;
}

Status WritableFile::WriteFrom(int64_t n, const Filler& fill) {
  // On the stack: worker threads write many files, and heap blocks per call
  // would be churned for every chunk.
  char piece[16 << 10];
  while (n > 0) {
    size_t len = static_cast<size_t>(std::min<int64_t>(n, sizeof piece));
    if (auto s = fill(piece, len); !s) return s;
    if (auto s = Write(std::string_view(piece, len)); !s) return s;
    n -= static_cast<int64_t>(len);
  }
  return {};
}

AtomicFile::AtomicFile(FileSystem& fs, std::unique_ptr<WritableFile> file, std::string tmp)
    : fs_(&fs), file_(std::move(file)), tmp_(std::move(tmp)) {}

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
  return fs.SyncDir(dir.empty() ? "." : dir);
}

}  // namespace base

/*
 * Implements the object store on a plain folder, where each key is a path relative to the root.
 * Head, Get, Put and Delete turn the key into a path through PathOf, which checks it first, while
 * List walks the tree and turns paths back into keys. The store holds no state besides its root,
 * and a missing object is an ordinary result rather than an error.
 */
#include "tools/publish/object_store.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <random>

#include "base/fs.h"
#include "manifest/manifest.h"

namespace publish {

std::string TempPath(std::string_view dir) {
  // Drawn once per process; two draws fill the 64 bits because each yields 32. The atomic counter
  // then tells apart calls from several threads.
  static const uint64_t tag = (uint64_t{std::random_device{}()} << 32) | std::random_device{}();
  static std::atomic<uint64_t> counter{0};
  return base::JoinPath(dir, fmt::format(".publish-{:016x}-{}.part", tag, counter++));
}

namespace {

// Keys come from histories and manifests on the server: keep every one
// inside the folder.
base::Result<std::string> PathOf(const std::string& root, const std::string& key) {
  if (auto s = manifest::CheckPath(key); !s) return base::Fail(s.error());
  return base::JoinPath(root, key);
}

// Paths are UTF-8 everywhere in the tool; char8_t makes std::filesystem read
// and write them as such on every system.
std::filesystem::path FsPath(std::string_view utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string Utf8(const std::filesystem::path& p) {
  // The generic form uses "/" on Windows too, as keys do.
  std::u8string s = p.generic_u8string();
  return std::string(s.begin(), s.end());
}

}  // namespace

std::string FolderStore::Describe() const { return "folder " + root_; }

base::Result<std::optional<ObjectInfo>> FolderStore::Head(const std::string& key) {
  auto path = PathOf(root_, key);
  if (!path) return base::Fail(path.error());
  auto info = base::RealFS().Stat(*path);
  if (!info) {
    if (info.error().Is(base::ErrorKind::kNotFound)) return std::optional<ObjectInfo>();
    return base::Fail(info.error());
  }
  // A folder at the key's path is an error, not a missing object.
  if (info->type != base::FileType::kRegular) {
    return base::Fail(base::Errorf("{}: not a plain file", *path));
  }
  return std::optional<ObjectInfo>(ObjectInfo{key, info->size, info->mtime_ns});
}

base::Result<std::optional<std::string>> FolderStore::Get(const std::string& key) {
  auto path = PathOf(root_, key);
  if (!path) return base::Fail(path.error());
  auto text = base::RealFS().ReadFile(*path);
  if (text) return std::optional<std::string>(std::move(*text));
  if (text.error().Is(base::ErrorKind::kNotFound)) return std::optional<std::string>();
  return base::Fail(text.error());
}

base::Status FolderStore::Put(const std::string& key, std::string_view data, const ObjectHeaders&) {
  auto path = PathOf(root_, key);
  if (!path) return base::Fail(path.error());
  const std::string dir(base::Dir(*path));
  if (auto s = base::RealFS().MkdirAll(dir, 0755); !s) return s;
  // The temporary file sits in the target's own folder, so the rename stays on one volume, and its
  // leading dot hides it from List.
  return base::WriteFileAtomic(base::RealFS(), *path, data, false, TempPath(dir));
}

base::Status FolderStore::Delete(const std::string& key) {
  auto path = PathOf(root_, key);
  if (!path) return base::Fail(path.error());
  auto s = base::RealFS().Remove(*path);
  // An object that is already gone counts as deleted, so a delete can be repeated.
  if (!s && !s.error().Is(base::ErrorKind::kNotFound)) return s;
  return {};
}

base::Result<std::vector<ObjectInfo>> FolderStore::List(const std::string& prefix) {
  // Walk only the folder the prefix names, not the whole tree.
  const size_t slash = prefix.rfind('/');
  // Prefix "chunks/ab" walks "chunks", while "ch" has no slash and walks the whole root.
  const std::string base = slash == std::string::npos ? "" : prefix.substr(0, slash);
  const std::filesystem::path top = base.empty() ? FsPath(root_) : FsPath(root_) / FsPath(base);
  std::vector<ObjectInfo> out;
  std::error_code ec;
  // A folder that doesn't exist yet simply holds no objects.
  if (!std::filesystem::is_directory(top, ec)) return out;
  std::filesystem::recursive_directory_iterator it(top, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    const std::string name = Utf8(it->path().filename());
    if (name.starts_with(".")) {
      // Must come before the iterator advances, or the walk would enter the hidden folder.
      if (it->is_directory(ec)) it.disable_recursion_pending();
      continue;
    }
    if (!it->is_regular_file(ec)) continue;
    std::string key = Utf8(std::filesystem::relative(it->path(), FsPath(root_), ec));
    // The walk covers the whole folder, so for "chunks/ab" this drops "chunks/cd/...".
    if (ec || !key.starts_with(prefix)) continue;
    auto info = base::RealFS().Stat(Utf8(it->path()));
    if (!info) return base::Fail(info.error());
    out.push_back({std::move(key), info->size, info->mtime_ns});
  }
  if (ec) return base::Fail(base::Errorf("list {}: {}", Utf8(top), ec.message()));
  // Directory iteration has no guaranteed order, and the interface promises key order.
  std::sort(out.begin(), out.end(),
            [](const ObjectInfo& a, const ObjectInfo& b) { return a.key < b.key; });
  return out;
}

}  // namespace publish

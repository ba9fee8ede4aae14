/*
 * Removes the files the installed manifest lists, then the folders left empty, and in a separate
 * call launcher-data. The manifest lies in launcher-data, so RemoveGameFiles has to come first.
 */
#include "tools/uninstall/remove.h"

#include <algorithm>
#include <set>

#include "manifest/manifest.h"

namespace uninstall {

namespace {

// A file already gone counts as removed, so a repeated run succeeds.
bool Gone(const base::Status& st) { return st || st.error().Is(base::ErrorKind::kNotFound); }

}  // namespace

base::Result<Removal> RemoveGameFiles(base::FileSystem& fs, const std::string& root) {
  Removal removal;
  std::string game = base::JoinPath(root, "game");
  auto text = fs.ReadFile(base::JoinPath(root, "launcher-data/manifest.json"));
  if (!text) {
    // Without a readable manifest no file is touched. This is no error: the caller gets the reason
    // in `kept` and can go on.
    removal.kept = text.error().message();
    return removal;
  }
  // Collected in full before the first removal, so a manifest that breaks off midway deletes
  // nothing.
  std::vector<std::string> paths;
  auto st = manifest::ForEachFile(
      *text, [&](manifest::File& f) { paths.push_back(std::move(f.Path)); },
      [&] { paths.clear(); });
  if (!st) {
    removal.kept = base::Wrapf(st.error(), "installed manifest").message();
    return removal;
  }

  // Every folder on the way to a listed file, counted by its depth.
  std::set<std::pair<int, std::string>> folders;
  std::optional<base::Error> firstError;
  for (const std::string& rel : paths) {
    std::string path = base::JoinPath(game, rel);
    for (const std::string& name :
         {path, path + std::string(manifest::kTempSuffix), path + ".part"}) {
      auto removed = fs.Remove(name);
      if (removed && name == path) ++removal.files;
      // Keeps the first error and carries on with the other files.
      if (!Gone(removed) && !firstError) firstError = removed.error();
    }
    int depth = 0;
    for (size_t slash = rel.find('/'); slash != std::string::npos;
         slash = rel.find('/', slash + 1)) {
      // "data/maps/a.pak" adds (1, game/data) and (2, game/data/maps); the set drops repeats.
      folders.insert({++depth, base::JoinPath(game, rel.substr(0, slash))});
    }
  }
  // Deepest first; a folder that still holds something stays.
  for (auto it = folders.rbegin(); it != folders.rend(); ++it) {
    if (fs.RemoveDir(it->second)) ++removal.folders;
  }
  if (fs.RemoveDir(game)) ++removal.folders;
  if (firstError) return base::Fail(*firstError);
  return removal;
}

base::Status RemoveLauncherData(base::FileSystem& fs, const std::string& root) {
  return fs.RemoveAll(base::JoinPath(root, "launcher-data"));
}

}  // namespace uninstall

#include "update/installed_manifest.h"

#include <utility>

#include "update/updater.h"

namespace update {

std::optional<manifest::Manifest> Updater::loadInstalledManifest() {
  auto data = fs->ReadFile(base::JoinPath(DataDir, "manifest.json"));
  if (!data) return std::nullopt;
  auto m = manifest::DecodeManifest(*data);
  if (!m || !m->Validate()) return std::nullopt;
  return std::move(*m);
}

base::Status forEachFileIn(base::FileSystem& fs, const std::string& path,
                           const std::function<void(manifest::File&)>& each,
                           const std::function<void()>& restart) {
  auto file = fs.OpenRead(path);
  if (!file) return base::Fail(file.error());
  return manifest::ForEachFile([&](char* buf, size_t n) { return (*file)->Read(buf, n); }, each,
                               restart);
}

base::Status Updater::forEachInstalledFile(const std::function<void(manifest::File&)>& each,
                                           const std::function<void()>& restart) {
  return forEachFileIn(*fs, base::JoinPath(DataDir, "manifest.json"), each, restart);
}

}  // namespace update

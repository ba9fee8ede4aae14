#include "tools/publish/game_tree.h"

#include <algorithm>
#include <unordered_map>

#include "base/unicode.h"
#include "manifest/manifest.h"

namespace publish {

base::Result<std::vector<GameFile>> CheckGame(const std::string& dir, std::vector<GameFile> files) {
  std::sort(files.begin(), files.end(),
            [](const GameFile& a, const GameFile& b) { return a.path < b.path; });
  std::unordered_map<std::string, const std::string*> lower;
  lower.reserve(files.size());
  for (const GameFile& f : files) {
    if (auto s = manifest::CheckPath(f.path); !s) {
      return base::Fail(base::Error::Wrap(dir, s.error()));
    }
    auto [it, fresh] = lower.emplace(base::ToLower(f.path), &f.path);
    if (!fresh) {
      // The launcher's folder may ignore letter case (Windows): both can't exist there.
      return base::Fail(
          base::Errorf("{}: duplicate path {} (same as {} when letter case is ignored)", dir,
                       base::Quote(f.path), base::Quote(*it->second)));
    }
  }
  // The launcher rebuilds a file beside its target under a temporary name;
  // a game file already named so would be overwritten by the other's bytes.
  for (const GameFile& f : files) {
    std::string low = base::ToLower(f.path);
    auto owner = manifest::TempNameOf(low);
    if (!owner) continue;
    if (auto it = lower.find(std::string(*owner)); it != lower.end()) {
      return base::Fail(base::Errorf("{}: {} is the launcher's temporary name for {}", dir,
                                     base::Quote(f.path), base::Quote(*it->second)));
    }
  }
  return files;
}

}  // namespace publish

#include "update/update_size.h"

#include <unordered_set>

#include "update/offline.h"

namespace update {
namespace {

constexpr int64_t kManifestLimit = 256ll << 20;

struct HashOf {
  size_t operator()(const manifest::HexHash& h) const {
    return std::hash<std::string_view>()(h.text().view());
  }
};

}  // namespace

std::optional<int64_t> storedBytes(const std::vector<ChunkToFetch>& table) {
  int64_t sum = 0;
  for (const ChunkToFetch& c : table) {
    if (c.chunk->StoredSize <= 0 || __builtin_add_overflow(sum, c.chunk->StoredSize, &sum))
      return std::nullopt;
  }
  return sum;
}

base::Result<std::optional<int64_t>> DownloadSize(Updater& u, const base::Context& ctx,
                                                  const manifest::Latest& latest) {
  u.init();
  auto body = u.get(ctx, latest.Manifest, std::chrono::seconds(60), kManifestLimit);
  if (!body) return base::Fail(OfflineError(body.error()));
  if (static_cast<int64_t>(body->size()) != latest.ManifestSize ||
      manifest::SHA256Hex(*body) != latest.ManifestSHA256)
    return base::Fail(base::Error("manifest doesn't match latest.json"));
  auto m = manifest::DecodeManifest(*body);
  if (!m) return base::Fail(base::Error::Wrap("manifest", m.error()));

  const State& st = u.LoadState();
  auto vouched = [&](const manifest::File& f) {
    auto it = st.Files.find(f.Path);
    return it != st.Files.end() && it->second.SHA256 == f.SHA256 && u.trusted(f.Path);
  };
  std::unordered_set<manifest::HexHash, HashOf> had;
  (void)u.forEachInstalledFile(
      [&](manifest::File& f) {
        if (!vouched(f)) return;
        for (const manifest::Chunk& c : f.Chunks) had.insert(c.Hash);
      },
      [&] { had.clear(); });  // no installed manifest: nothing lent
  const std::string staging = base::JoinPath(u.DataDir, "staging");
  int64_t total = 0;
  for (const manifest::File& f : m->Files) {
    if (vouched(f)) continue;
    for (const manifest::Chunk& c : f.Chunks) {
      if (!had.insert(c.Hash).second) continue;
      auto fi = u.fs->Stat(base::JoinPath(staging, c.Hash.text().view()));
      if (fi && fi->size == c.Size) continue;
      if (c.StoredSize <= 0 || __builtin_add_overflow(total, c.StoredSize, &total))
        return std::optional<int64_t>();
    }
  }
  return std::optional<int64_t>(total);
}

}  // namespace update

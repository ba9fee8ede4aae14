/*
 * Estimates what players download for a new release and words it for the publisher.
 * EarlierReleases picks the releases to compare with, PreviewDownloads subtracts the chunks each
 * of them already has from the new blobs, and PreviewText turns the totals into one line.
 */
#include "tools/publish/preview.h"

#include <fmt/format.h>

#include <unordered_set>

#include "base/fs.h"
#include "manifest/manifest.h"

namespace publish {

std::vector<EarlierRelease> EarlierReleases(std::span<const Release> history,
                                            const std::optional<manifest::Latest>& current,
                                            size_t count) {
  std::vector<EarlierRelease> out;
  if (history.empty() && current) out.push_back({current->Version, current->Manifest});
  // The history runs oldest first, so it is read backwards. A version published twice counts once,
  // by its newest entry: 1.0, 1.1, 1.1 gives 1.1, 1.0.
  for (auto r = history.rbegin(); r != history.rend() && out.size() < count; ++r) {
    bool seen = false;
    for (const auto& e : out) seen = seen || e.version == r->version;
    if (!seen) out.push_back({r->version, r->manifest});
  }
  return out;
}

DownloadPreview PreviewDownloads(const std::string& outDir, std::span<const BlobSize> blobs,
                                 std::span<const EarlierRelease> earlier) {
  DownloadPreview p;
  for (const BlobSize& b : blobs) p.fresh_bytes += b.size;
  p.fresh_blobs = blobs.size();
  for (const EarlierRelease& e : earlier) {
    // Added before the manifest is read, so a failure below leaves the release listed with known
    // false.
    DownloadFrom& d = p.from.emplace_back();
    d.version = e.version;
    auto text = base::RealFS().ReadFile(base::JoinPath(outDir, e.manifest));
    if (!text) continue;
    // A player on that release has its chunks on disk: the launcher copies
    // them from the installed files instead of downloading them.
    std::unordered_set<std::string> installed;
    // The second callback empties the set when a repeated files member starts the list over.
    auto s = manifest::ForEachFile(
        *text,
        [&](manifest::File& f) {
          for (const auto& c : f.Chunks) installed.insert(c.Hash.str());
        },
        [&] { installed.clear(); });
    // A set cut short by an error would overstate the download, so no figure is given.
    if (!s) continue;
    d.known = true;
    for (const BlobSize& b : blobs) {
      if (installed.contains(b.hash)) continue;
      d.bytes += b.size;
      ++d.blobs;
    }
  }
  return p;
}

std::string MegabytesText(uint64_t bytes) {
  double mb = static_cast<double>(bytes) / 1e6;
  // The limits sit where rounding would overflow the format: 99.96 prints as "100 MB", not "100.0
  // MB", and 999.6 as "1.0 GB", not "1000 MB".
  if (mb < 99.95) return fmt::format("{:.1f} MB", mb);
  if (mb < 999.5) return fmt::format("{:.0f} MB", mb);
  return fmt::format("{:.1f} GB", mb / 1e3);
}

std::string PreviewText(const DownloadPreview& p) {
  std::string text;
  for (const DownloadFrom& d : p.from) {
    if (!d.known) {
      text +=
          fmt::format("from {}: unknown (its manifest isn't in the output folder); ", d.version);
    } else if (d.blobs == 0) {
      text += fmt::format("from {}: nothing to download; ", d.version);
    } else {
      text += fmt::format("from {}: {} in {} blob{}; ", d.version, MegabytesText(d.bytes), d.blobs,
                          d.blobs == 1 ? "" : "s");
    }
  }
  // Each entry above ends in "; ", so this part joins directly and also stands alone when there
  // are none.
  return text + "fresh install: " + MegabytesText(p.fresh_bytes);
}

}  // namespace publish

// What a release costs the players of the channel's last few releases: the
// blobs a launcher on each of them downloads (chunks its installed version
// doesn't have) and what a fresh install downloads. Printed by every
// publish, the dry run included. Stateless; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/error.h"
#include "manifest/latest.h"
#include "tools/publish/history.h"

namespace publish {

struct EarlierRelease {
  std::string version;
  std::string manifest;  // relative to the output folder
};

// Up to `count` releases of the channel, newest first, one per version: from
// the history, else the current pointer alone (a channel published before it
// kept one).
std::vector<EarlierRelease> EarlierReleases(std::span<const Release> history,
                                            const std::optional<manifest::Latest>& current,
                                            size_t count = 3);

struct BlobSize {
  std::string hash;   // the chunk's SHA-256
  uint64_t size = 0;  // of its blob, as served
};

struct DownloadFrom {
  std::string version;
  bool known = false;  // the release's manifest could be read
  uint64_t bytes = 0;
  size_t blobs = 0;
};

struct DownloadPreview {
  std::vector<DownloadFrom> from;
  uint64_t fresh_bytes = 0;
  size_t fresh_blobs = 0;
};

// `blobs` are the new release's distinct chunks. An earlier release whose
// manifest is missing or unreadable is listed as unknown.
DownloadPreview PreviewDownloads(const std::string& outDir, std::span<const BlobSize> blobs,
                                 std::span<const EarlierRelease> earlier);

// "from 1.0.0: 26.7 MB in 412 blobs; fresh install: 652 MB"
std::string PreviewText(const DownloadPreview& p);

// Bytes in decimal megabytes: one decimal below 100 MB, none up to 1000 MB,
// then gigabytes with one decimal.
std::string MegabytesText(uint64_t bytes);

}  // namespace publish

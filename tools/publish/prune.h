// Deletes what no launcher can need any more from a folder or an object
// store: manifests that no kept release of any channel names, and blobs that
// no kept manifest lists. Kept are, per channel, the last `keep` releases of
// its history, every release published within the grace period, and the
// release its pointer names; so is every manifest and blob written within
// the grace period, whatever names it (a publish still going on, a launcher
// still fetching an older release). Launcher files, channel files and
// anything outside chunks/ and manifests/ are never touched. Manifests go
// before blobs, so a failure midway leaves no manifest without its blobs.
// Call from one thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "base/error.h"
#include "tools/publish/object_store.h"

namespace publish {

struct PruneOptions {
  ObjectStore* store = nullptr;
  int keep = 3;  // releases kept per channel, counted from the newest
  std::chrono::seconds grace = std::chrono::days(7);
  bool dry_run = false;  // list what would go, delete nothing
  std::chrono::system_clock::time_point now = std::chrono::system_clock::now();
};

struct PruneSummary {
  std::vector<ObjectInfo> deleted;  // or, in a dry run, what would be
  uint64_t bytes = 0;               // their size
  size_t kept_manifests = 0;
  size_t kept_blobs = 0;
  std::vector<std::string> channels;  // the channels found, by name
};

// Errors: a channel's history or pointer that can't be read or a kept
// manifest that can't be read stops the run before anything is deleted
// ("<key>: <cause>"); the store's errors.
base::Result<PruneSummary> Prune(const PruneOptions& opts);

}  // namespace publish

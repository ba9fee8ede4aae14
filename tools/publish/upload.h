// Sends a published folder to an object store in the order that keeps every
// channel whole for the launchers reading it meanwhile: all blobs, then the
// manifests and launcher files, then the release histories and notes, and
// the pointers last. Each stage is complete before the next starts, and a
// failure stops the run there, so a pointer never arrives before what it
// leads to. What the store already holds is not sent again: immutable
// objects of the same size (their names are their hashes), channel files of
// the same bytes. So a run that was interrupted is simply run again.
// Call from one thread; it runs its own workers.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/error.h"
#include "tools/publish/object_store.h"
#include "tools/publish/progress.h"

namespace publish {

struct UploadOptions {
  std::string folder;            // the published folder
  ObjectStore* store = nullptr;  // where it goes
  int jobs = 8;                  // requests at a time
  Progress* progress = nullptr;  // optional
  bool allow_older = false;      // replace a pointer the store has of a later publish
  bool dry_run = false;          // check and compare everything, send nothing
};

struct UploadSummary {
  size_t sent = 0;  // or, in a dry run, that would be sent
  size_t skipped = 0;  // already in the store
  uint64_t bytes_sent = 0;
  uint64_t bytes_skipped = 0;
  std::vector<std::string> ignored;  // files of the folder that aren't part of a distribution
};

// Before anything is sent, every pointer in the folder is checked to lead to
// a manifest, blobs and launcher file that the folder has, and not to be
// older than the store's (unless `allow_older`). Errors:
// "<key>: <what> is missing from the folder",
// "<key>: the store has a newer release ({} published {}) than the folder
// ({} published {}); --allow-older replaces it", the store's errors.
base::Result<UploadSummary> Upload(const UploadOptions& opts);

}  // namespace publish

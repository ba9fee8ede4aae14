// What an update will download, known before it starts: the sum of the
// stored (compressed) sizes the manifest gives its chunks, for the chunks
// no file on disk and no earlier run already has. Driving thread only, as
// the Updater is.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "manifest/latest.h"
#include "update/plan.h"
#include "update/updater.h"

namespace update {

// The stored bytes of a download table; nothing when a chunk's is unknown.
std::optional<int64_t> storedBytes(const std::vector<ChunkToFetch>& table);

// The bytes a run to `latest` downloads, by a light look that reads no
// game file: files the state vouches for keep their chunks, the installed
// manifest's trusted files lend theirs, staged chunks count as had.
// Nothing when the manifest doesn't give every needed chunk's stored size.
// Errors: fetching the manifest (an OfflineError), a manifest that doesn't
// match the pointer or doesn't decode.
base::Result<std::optional<int64_t>> DownloadSize(Updater& u, const base::Context& ctx,
                                                  const manifest::Latest& latest);

}  // namespace update

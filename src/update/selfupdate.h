// Keeping the launcher's own executable equal to the one the channel
// publishes: the new file is verified against the signed pointer, written
// beside the running one as ".new", the running file moves aside to ".old",
// and the new one takes its name; the next start removes the leftovers.
// Runs on the driving thread, never during an update run.
#pragma once

#include <optional>
#include <string>

#include "base/build_config.h"
#include "base/context.h"
#include "base/log.h"
#include "manifest/latest.h"
#include "update/updater.h"

namespace update {

// Removes exe + ".old" and exe + ".new", logging "removed {}" (the
// file's name) for each.
void cleanupSelfUpdate(base::FileSystem& fs, const std::string& exe, base::Logger& log);

// Replaces the executable at `exe` with the artifact when their hashes differ.
// `version` is the running launcher's; "dev" never updates itself.
base::Status selfUpdate(const base::Context& ctx, Updater& u, const std::string& exe,
                        const std::optional<manifest::Artifact>& artifact,
                        const std::string& version = base::kLauncherVersion);

}  // namespace update

// The hub controller behind the window: the release-notes feed and its cache,
// whether an update, a repair or a launcher update is due, the composed
// screen state, and the loop that checks, installs, updates, repairs, retries
// and plays. Runs on the window's worker thread; talks to the window only
// through Hub.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/build_config.h"
#include "base/context.h"
#include "hub/changelog.h"
#include "hub/hub.h"
#include "manifest/latest.h"
#include "update/updater.h"

namespace hub {

// The data folder's changelog.json.
std::string changelogCache(const update::Updater& u);
// Fetches the channel's feed; the body is cached only after it parsed. When
// `latest` names the feed's size or SHA-256 (a newer publisher's pointer),
// a body that differs is refused before it is parsed, and the cache keeps
// the notes that matched before. Errors: get's, unchanged,
// "changelog.json ({} bytes, sha256 {}) doesn't match latest.json ({} bytes,
// sha256 {}); keeping the notes shown before", or "changelog: <cause>".
base::Result<std::vector<ChangeEntry>> FetchChangelog(update::Updater& u, const base::Context& ctx,
                                                      const manifest::Latest& latest);
// The cached feed, or an empty list when it is missing, over 1 MiB or invalid.
std::vector<ChangeEntry> CachedChangelog(update::Updater& u);

struct Availability {
  bool update = false;
  bool repair = false;
  bool launcher = false;
};
Availability checkAvailable(update::Updater& u, const std::string& exe,
                            const manifest::Latest& latest,
                            const std::string& version = base::kLauncherVersion);

// `downloadSize`, when known, is shown with an available update.
HubView hubViewFor(update::Updater& u, const std::string& exe, const manifest::Latest& latest,
                   const std::vector<ChangeEntry>& notes, const std::string& done,
                   const std::string& version = base::kLauncherVersion,
                   std::optional<int64_t> downloadSize = std::nullopt);

// Starts the installed game for the Play button, reporting on `ui`; true when
// it started. The launcher passes its one way of starting the game.
using Play = std::function<bool(update::UI& ui)>;

// The loop; 0 when the game was started, 1 when the window was closed.
int runHub(Hub& hub, update::Updater& u, const std::string& exe, const Play& play,
           const std::string& version = base::kLauncherVersion);

}  // namespace hub

// The headless run: check, update, self-update, STATS line, start the game.
// Runs on the process's first thread; its result is the exit status.
#pragma once

#include <string>
#include <vector>

#include "base/context.h"
#include "update/updater.h"

namespace launcher {

// The headless step `update`: one check-and-update pass. Named apart from the
// `update` namespace so that a reader never has to ask which one is meant.
base::Status updateStep(const base::Context& ctx, update::Updater& u, const std::string& exe);

// 0: the game started, or -no-launch after the update step; 2: no game after a
// failed update, or no executable after it; 3: the game failed to start.
int run(update::Updater& u, const std::string& exe, bool noLaunch,
        const std::vector<std::string>& gameArgs);

}  // namespace launcher

// The headless run: check, update, self-update, STATS line, start the game.
// Runs on the process's first thread; its result is the exit status.
#pragma once

#include <string>
#include <vector>

#include "base/context.h"
#include "update/updater.h"

namespace launcher {

// One check-and-update pass.
base::Status update(const base::Context& ctx, update::Updater& u, const std::string& exe);

// 0: the game started, or -no-launch after the update step; 2: no game after a
// failed update, or no executable after it; 3: the game failed to start.
int run(update::Updater& u, const std::string& exe, bool noLaunch,
        const std::vector<std::string>& gameArgs);

}  // namespace launcher

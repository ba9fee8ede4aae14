// Starting the installed game: the one path the headless run and the hub's
// Play button share. Driving thread only.
#pragma once

#include <string>
#include <vector>

#include "update/ui.h"
#include "update/updater.h"

namespace launcher {

struct LaunchResult {
  int status = 0;     // 0 started, 2 not installed, 3 failed to start
  std::string error;  // why it failed to start
};

// The data folder's game.lock, which a started game holds while it runs.
std::string gameLockPath(const update::Updater& u);

// Starts the executable that Installed() names with `args`, detached, in its
// own folder. Reports "Starting Vantorra..." on `ui` once there is a game to
// start; logs "launched {} (pid {}, version {})" or "launch failed: {}".
// The game inherits a hold on gameLockPath.
LaunchResult launchGame(update::UI& ui, update::Updater& u, const std::vector<std::string>& args);

}  // namespace launcher

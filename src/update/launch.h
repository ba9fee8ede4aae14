// Starting the installed game, shared by the headless run and the hub's Play
// button, and the STATS line both write after an update. Driving thread only.
#pragma once

#include <string>
#include <vector>

#include "update/ui.h"
#include "update/updater.h"

namespace update {

struct LaunchResult {
  int status = 0;  // 0 started, 2 not installed, 3 failed to start
  bool started = false;
};

// Starts `exe` with `args`, detached, in its own folder, and logs
// "launched %s (pid %d, version %s)" or "launch failed: %v".
base::Result<int> startGame(Updater& u, const std::string& exe,
                            const std::vector<std::string>& args);

// Starts the executable that Installed() names with `args`, detached, in its
// own folder. Reports "Starting Vantorra..." on `ui`; logs "launch failed: %v"
// or "launched %s (pid %d, version %s)".
LaunchResult launchGame(UI& ui, Updater& u, const std::vector<std::string>& args);

// Writes the STATS line from the updater's statistics.
void logStats(Updater& u);

}  // namespace update

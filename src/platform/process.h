// Operating-system services of the launcher outside the window: the running
// executable's own path and starting the game detached. Implemented in
// process_posix.cc and process_win32.cc; any thread.
#pragma once

#include <string>
#include <vector>

#include "base/error.h"

namespace platform {

// The absolute path of the running executable.
base::Result<std::string> ExecutablePath();

// Starts `program` (an absolute path, not looked up on the search path, no
// shell) with `args`, in `workdir`, in a session of its own with standard
// input, output and error on the null device, inheriting the environment.
// Returns the new process's id; the launcher never waits for it. `keepFd`,
// when not -1, stays open in the game (OpenGameLock's descriptor).
base::Result<int> StartDetached(const std::string& program, const std::vector<std::string>& args,
                                const std::string& workdir, int keepFd = -1);

}  // namespace platform

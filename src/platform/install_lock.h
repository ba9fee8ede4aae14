// One launcher at a time per install folder. The lock is a file in the data
// folder held with an operating-system lock, which the system drops when the
// process ends in any way, so a crashed launcher never leaves it stale. The
// game started by the launcher doesn't inherit it. Implemented in
// install_lock_posix.cc and install_lock_win32.cc; any thread.
#pragma once

#include <memory>
#include <string>

#include "base/error.h"

namespace platform {

// Held until destroyed.
class InstallLock {
 public:
  virtual ~InstallLock() = default;
};

// Takes the lock file `path` without waiting. Null when another process
// holds it; an error when the file can't be opened or locked at all.
base::Result<std::unique_ptr<InstallLock>> TryLockInstall(const std::string& path);

}  // namespace platform

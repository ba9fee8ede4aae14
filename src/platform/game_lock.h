// Whether the game the launcher started still runs, also after the launcher
// itself has ended. The game inherits an open descriptor of a lock file in
// the data folder that holds a shared lock; the lock lasts while the game
// or any process it started keeps that descriptor, and the system drops it
// when the last of them ends. On Windows an open game file already stops
// the swap, and these do nothing. Implemented in game_lock_posix.cc and
// game_lock_win32.cc; any thread.
#pragma once

#include <string>

#include "base/error.h"

namespace platform {

// An open, locked descriptor of the lock file `path` (created if missing)
// for StartDetached to hand to the game; -1 where the system needs none.
// Errors: "open <path>: <reason>", "lock <path>: <reason>".
base::Result<int> OpenGameLock(const std::string& path);
// Closes what OpenGameLock gave; the game's copy keeps the lock.
void CloseGameLock(int fd);

// True while a process holds the lock file `path`. A missing file, or one
// that can't be opened, means no game started from this folder runs.
bool GameRunning(const std::string& path);

}  // namespace platform

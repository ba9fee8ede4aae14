#include "platform/game_lock.h"

namespace platform {

// Windows refuses to replace a file the game holds open: the swap itself
// tells, with "is the game running?".
base::Result<int> OpenGameLock(const std::string&) { return -1; }
void CloseGameLock(int) {}
bool GameRunning(const std::string&) { return false; }

}  // namespace platform

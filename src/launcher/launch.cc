/*
 * Starts the installed game as a detached process and reports the outcome as a LaunchResult. The
 * launcher opens the game lock, lets the child inherit the descriptor and closes its own copy,
 * which leaves the hold with the game.
 */
#include "launcher/launch.h"

#include "base/native_path.h"
#include "platform/game_lock.h"
#include "platform/process.h"

namespace launcher {

std::string gameLockPath(const update::Updater& u) {
  return base::JoinPath(u.DataDir, "game.lock");
}

LaunchResult launchGame(update::UI& ui, update::Updater& u, const std::vector<std::string>& args) {
  std::string exe = u.Installed();
  if (exe.empty()) return {2, {}};
  ui.Status("Starting Vantorra...");
  // The game carries the lock that keeps an update from swapping files under it.
  auto lock = platform::OpenGameLock(gameLockPath(u));
  // A lock that can't be opened is logged and doesn't stop the start; -1 then takes the
  // descriptor's place.
  if (!lock) u.Log->Logf("game lock: {}", lock.error().message());
  const int lockFd = lock ? *lock : -1;
  auto pid = platform::StartDetached(exe, args, std::string(base::Dir(exe)), lockFd);
  // Has to follow StartDetached, or the child would have nothing to inherit. It comes before the
  // error check so that a failed start releases the lock as well.
  platform::CloseGameLock(lockFd);
  if (!pid) {
    u.Log->Logf("launch failed: {}", pid.error().message());
    return {3, pid.error().message()};
  }
  u.Log->Logf("launched {} (pid {}, version {})", base::ShownPath(exe), *pid,
              u.LoadStateHeader().Version);
  return {0, {}};
}

}  // namespace launcher

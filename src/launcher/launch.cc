/*
 * Starts the installed game as a detached process and turns the outcome into a status the caller
 * can act on.
 */
#include "launcher/launch.h"

#include "base/native_path.h"
#include "platform/process.h"

namespace launcher {

LaunchResult launchGame(update::UI& ui, update::Updater& u, const std::vector<std::string>& args) {
  std::string exe = u.Installed();
  if (exe.empty()) return {2, {}};
  ui.Status("Starting Vantorra...");
  auto pid = platform::StartDetached(exe, args, std::string(base::Dir(exe)));
  if (!pid) {
    u.Log->Logf("launch failed: {}", pid.error().message());
    return {3, pid.error().message()};
  }
  u.Log->Logf("launched {} (pid {}, version {})", base::ShownPath(exe), *pid,
              u.LoadStateHeader().Version);
  // Status 0 means the process was created; nothing here waits to see how it fares.
  return {0, {}};
}

}  // namespace launcher

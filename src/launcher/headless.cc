/*
 * Repeats an update pass until it succeeds, an installed version can stand in for it, or the user
 * declines another try, then starts the game. updateOnce does the pass and updateStep turns its
 * exceptions into a failed Status. From that Status and Installed(), run chooses between going on,
 * asking and giving up.
 */
#include "launcher/headless.h"

#include <new>
#include <thread>

#include "base/error.h"
#include "launcher/launch.h"
#include "update/offline.h"
#include "update/selfupdate.h"
#include "update/stats.h"

namespace launcher {

namespace {

base::Status updateOnce(const base::Context& ctx, update::Updater& u, const std::string& exe) {
  // Marked as an offline error so that run words it as an unreachable server rather than a failed
  // install.
  if (u.CDN.empty())
    return base::Fail(update::OfflineError(base::Error("no update server configured")));
  auto latest = u.FetchLatest(ctx);
  if (!latest) return base::Fail(latest.error());
  u.Log->Logf("channel {}: latest {} (installed {})", u.Channel, latest->Version,
              base::Quote(u.LoadStateHeader(*latest).Version));
  if (auto s = u.Run(ctx, *latest); !s) return s;
  // The launcher comes after the game, and its failure is just logged: returned, it would make run
  // report a failed update although the game is already up to date.
  if (auto s = update::selfUpdate(ctx, u, exe, latest->Launcher); !s) {
    u.Log->Logf("launcher self-update skipped: {}", s.error().message());
  }
  return {};
}

}  // namespace

// Whatever goes wrong on the way is a failed update, never the end of the
// process: the installed game can still be started.
base::Status updateStep(const base::Context& ctx, update::Updater& u, const std::string& exe) {
  try {
    return updateOnce(ctx, u, exe);
  } catch (const std::bad_alloc&) {
    // This handler must stay ahead of the next one, since bad_alloc derives from std::exception.
    return base::Fail(base::Error("out of memory"));
  } catch (const std::exception& e) {
    return base::Fail(base::Error(e.what()));
  }
}

int run(update::Updater& u, const std::string& exe, bool noLaunch,
        const std::vector<std::string>& gameArgs) {
  auto ctx = base::Context::Background();
  while (true) {
    u.ui->Status("Checking for updates...");
    auto s = updateStep(ctx, u, exe);
    if (s) break;
    u.Log->Logf("update failed: {}", s.error().message());
    bool offline = update::IsOffline(s.error());
    if (!u.Installed().empty()) {
      // The proxy case is tested first because such an error can count as offline too, and the
      // general text would hide the real cause.
      const std::string why = update::IsProxyAuth(s.error()) ? update::kProxyAuthText
                              : offline                      ? "Update server unreachable"
                                                             : "Update failed";
      u.ui->Warn(why + " \u2013 starting the installed version");
      // Leaves the warning readable for 1.5 seconds before launchGame replaces it with its own
      // status.
      std::this_thread::sleep_for(std::chrono::milliseconds(1500));
      break;
    }
    std::string msg =
        offline ? "Can't reach the Vantorra update server, and the game isn't installed yet.\n\n" +
                      // A proxy that wants a password isn't the connection's fault.
                      std::string(update::IsProxyAuth(s.error())
                                      ? std::string(update::kProxyAuthText) + "."
                                      : "Check your internet connection and try again.") +
                      "\n\n(" + s.error().message() + ")"
                : "Couldn't install the game:\n\n" + s.error().message();
    // A yes repeats the whole pass, starting with a fresh FetchLatest; a no ends the run.
    if (!u.ui->Ask("Vantorra", msg, true)) return 2;
  }
  // Also reached after a failed pass with a game installed, so -no-launch returns 0 in that case
  // too.
  update::logStats(u);
  if (noLaunch) {
    u.Log->Log("not launching (--no-launch)");
    return 0;
  }
  u.ui->Progress(1, 1);
  auto r = launchGame(*u.ui, u, gameArgs);
  // Possible even after a pass that succeeded, since launchGame asks Installed() again. It shows
  // no dialog itself, so both failures are put to the user here.
  if (r.status == 2) u.ui->Ask("Vantorra", "The game isn't installed.", false);
  if (r.status == 3) u.ui->Ask("Vantorra", "Couldn't start the game:\n\n" + r.error, false);
  return r.status;
}

}  // namespace launcher

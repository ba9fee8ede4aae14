/*
 * Resolves the installed executable, starts it detached and logs the outcome, which launchGame
 * reduces to a status code; logStats separately prints the run's counters.
 */
#include "update/launch.h"

#include "platform/process.h"

namespace update {

base::Result<int> startGame(Updater& u, const std::string& exe,
                            const std::vector<std::string>& args) {
  auto pid = platform::StartDetached(exe, args, std::string(base::Dir(exe)));
  if (!pid) {
    u.Log->Logf("launch failed: {}", pid.error().message());
    return pid;
  }
  // LoadState() is called only after a successful start, so a failed launch never needs the state.
  u.Log->Logf("launched {} (pid {}, version {})", exe, *pid, u.LoadState().Version);
  return pid;
}

LaunchResult launchGame(UI& ui, Updater& u, const std::vector<std::string>& args) {
  std::string exe = u.Installed();
  // Returns before Status, so the UI never announces a start when nothing is installed.
  if (exe.empty()) return {2, false};
  ui.Status("Starting Vantorra...");
  if (!startGame(u, exe, args)) return {3, false};
  return {0, true};
}

void logStats(Updater& u) {
  const Stats& s = u.stats;
  // Counters are loaded one by one, not as a single snapshot.
  u.Log->Logf(
      "STATS downloaded_bytes={} downloaded_chunks={} reused_chunks={} reused_bytes={} "
      "staged_chunks={} "
      "files_rebuilt={} files_deleted={} files_up_to_date={}",
      s.DownloadedBytes.load(), s.DownloadedChunks.load(), s.ReusedChunks.load(),
      s.ReusedBytes.load(), s.StagedChunks, s.FilesRebuilt, s.FilesDeleted, s.FilesUpToDate);
}

}  // namespace update

/*
 * Finds the user's data home in the environment, lets InstallDesktopEntry write there with icons
 * from the embedded assets, and records a finished attempt in a note file. The note is looked for
 * first, so later starts end before they touch the data home. Failures return before it is
 * written, which is what brings the next attempt.
 */
#include <cstdlib>

#include "launcher/desktop_entry.h"
#include "platform/assets.h"

namespace launcher {

namespace {

// XDG_DATA_HOME when it is an absolute path, else ~/.local/share; empty
// without a home.
std::string DataHome() {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  // A relative path is ignored, as the base directory standard asks. A variable set to nothing
  // fails the same test and falls through to HOME.
  if (xdg != nullptr && xdg[0] == '/') return xdg;
  const char* home = std::getenv("HOME");
  if (home == nullptr || home[0] != '/') return "";
  return base::JoinPath(home, ".local/share");
}

}  // namespace

void OfferDesktopEntry(base::FileSystem& fs, const std::string& exe, const std::string& dataDir,
                       base::Logger& log) {
  // Noted once made, so an entry the player removed stays removed.
  std::string note = base::JoinPath(dataDir, "desktop-entry");
  if (exe.empty() || fs.Stat(note)) return;
  std::string dataHome = DataHome();
  if (dataHome.empty()) {
    log.Log("desktop entry skipped: no home folder");
    return;
  }
  auto icons = [](int size) {
    return platform::EmbeddedAsset("assets/icon_" + std::to_string(size) + ".png");
  };
  auto entry = InstallDesktopEntry(fs, dataHome, exe, icons);
  if (!entry) {
    log.Logf("desktop entry skipped: {}", entry.error().message());
    return;
  }
  if (entry->empty()) {
    log.Log("desktop entry: one already starts this launcher");
  } else {
    log.Logf("desktop entry added: {}", *entry);
  }
  // Written with no content when an entry was already there: the check at the top asks whether the
  // note exists and never reads it.
  if (auto st = fs.WriteWhole(note, entry->empty() ? "" : *entry + "\n", 0644); !st) {
    log.Logf("desktop entry: {}", st.error().message());
  }
}

}  // namespace launcher

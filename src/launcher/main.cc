// The launcher's entry point: flags, install root, data folder, log, clean-up
// after a self-update, settings, public key; then the headless run or the window.
#include <cstdio>
#include <optional>

#include "base/base64.h"
#include "base/build_config.h"
#include "base/fs.h"
#include "base/heap.h"
#include "base/log.h"
#include "base/native_path.h"
#include "hub/controller.h"
#include "launcher/console_ui.h"
#include "launcher/desktop_entry.h"
#include "launcher/flags.h"
#include "launcher/headless.h"
#include "launcher/launch.h"
#include "launcher/settings.h"
#include "launcher/terminal_progress.h"
#include "launcher/window_mode.h"
#include "platform/certificates.h"
#include "platform/console.h"
#include "platform/game_lock.h"
#include "platform/install_lock.h"
#include "platform/process.h"
#include "update/selfupdate.h"
#include "update/updater.h"

namespace {

// Exit status of a launcher that found another one at work on its install
// folder (window mode: the window shows why, and closing it gives 1).
constexpr int kStatusBusy = 4;
constexpr const char* kBusyText = "Another launcher is updating this game";

int launcherMain(int argc, char** argv) {
  platform::PrepareStandardStreams();
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  auto parsed = launcher::ParseFlags(args, argc > 0 ? argv[0] : "vantorra-launcher");
  if (!parsed.flags) {
    platform::UseParentConsole();
    std::fputs(parsed.output.c_str(), stderr);
    return parsed.exitStatus;
  }
  const launcher::Flags& flags = *parsed.flags;
  if (base::kPortableBuild) platform::UseSystemCertificates();
  base::FileSystem& fs = base::RealFS();

  std::string exe = platform::ExecutablePath().value_or("");
  // The executable's folder as "<exe>/..": the system's own separator may
  // not be a slash.
  std::string root = !flags.dir.empty() ? flags.dir
                     : exe.empty()      ? std::string(".")
                                        : base::JoinPath(exe, "..");
  if (auto abs = base::AbsolutePath(root)) root = std::move(*abs);
  std::string dataDir = base::JoinPath(root, "launcher-data");
  (void)fs.MkdirAll(dataDir, 0755);
  // Without a display the launcher runs exactly as with -headless.
  std::unique_ptr<launcher::HubWindow> window;
  if (!flags.headless) window = launcher::openWindow();
  const bool headless = !window;
  // The window mode writes nothing to a terminal and takes none.
  if (headless) platform::UseParentConsole();
  auto log = base::OpenLog(base::JoinPath(dataDir, "launcher.log"), headless);
  log->Logf("launcher {} start, install {}", base::kLauncherVersion, root);

  // One launcher per install folder; a second one touches nothing, not even
  // the leftovers of a self-update.
  std::unique_ptr<platform::InstallLock> lock;
  if (auto l = platform::TryLockInstall(base::JoinPath(dataDir, "launcher.lock")); !l) {
    // A folder we can't lock in (read-only, say) can't be updated either;
    // the game may still be started.
    log->Logf("install lock: {}", l.error().message());
  } else if (!*l) {
    log->Log("another launcher is updating this game; stopping");
    std::fprintf(stderr, "%s\n", kBusyText);
    if (window) {
      auto body = [&](hub::Hub& h) {
        // Reading the state is safe: the other launcher replaces it whole.
        update::Updater probe;
        probe.GameDir = base::JoinPath(root, "game");
        probe.DataDir = dataDir;
        hub::HubView view;
        view.Installed = probe.installedVersion();
        view.Status = kBusyText;
        view.Tone = hub::ToneError;
        view.Note = "Close this window; the launcher that is already running carries on.";
        h.Show(view);
        while (h.Actions().Receive() != hub::ActionClose) {
        }
        return 1;
      };
      std::string footer = fmt::format("Launcher {}", base::kLauncherVersion);
      return launcher::runWindowMode(*window, footer, body);
    }
    return kStatusBusy;
  } else {
    lock = std::move(*l);
  }
  if (!exe.empty()) update::cleanupSelfUpdate(fs, exe, *log);

  launcher::Settings settings{base::kDefaultCDN, base::kDefaultChannel};
  launcher::OverlaySettingsFile(fs, base::JoinPath(root, "launcher.json"), settings);
  if (!flags.cdn.empty()) settings.CDN = flags.cdn;
  if (!flags.channel.empty()) settings.Channel = flags.channel;

  auto key = base::Base64Decode(base::kPublicKey);
  if (!key || key->size() != 32) {
    log->Log("bad built-in public key");
    return 1;
  }

  auto makeUpdater = [&](update::UI& ui) {
    auto u = std::make_unique<update::Updater>();
    u->CDN = settings.CDN;
    u->Channel = settings.Channel;
    u->PublicKey = *key;
    u->Root = root;
    u->GameDir = base::JoinPath(root, "game");
    u->DataDir = dataDir;
    u->Verify = flags.verify;
    if (settings.MaxDownloadRate > 0)
      u->rateLimit = std::make_shared<update::TokenBucket>(settings.MaxDownloadRate);
    u->ui = ui;
    u->Log = *log;
    u->gameRunning = [path = launcher::gameLockPath(*u)] { return platform::GameRunning(path); };
    return u;
  };

  if (headless) {
    launcher::ConsoleUI console(*log);
    // On a terminal the run shows its progress in one line on standard error.
    std::optional<launcher::TerminalProgress> progress;
    if (int columns = platform::StderrTerminalColumns(); columns > 0) {
      progress.emplace(
          console,
          [](std::string_view text) {
            std::fwrite(text.data(), 1, text.size(), stderr);
            std::fflush(stderr);
          },
          columns);
      log->SetBeforeStdout([&] { progress->Clear(); });
    }
    auto u = makeUpdater(progress ? static_cast<update::UI&>(*progress) : console);
    int status = launcher::run(*u, exe, flags.noLaunch, flags.gameArgs);
    if (progress) {
      progress->Clear();
      log->SetBeforeStdout({});
    }
    return status;
  }
  if (settings.DesktopEntry) launcher::OfferDesktopEntry(fs, exe, dataDir, *log);
  std::string footer =
      fmt::format("Launcher {}  \u00b7  {} channel", base::kLauncherVersion, settings.Channel);
  auto body = [&](hub::Hub& h) {
    // The hub runs on a worker thread: nothing may escape it.
    try {
      auto u = makeUpdater(h);
      auto play = [&](update::UI& ui) {
        return launcher::launchGame(ui, *u, flags.gameArgs).status == 0;
      };
      return hub::runHub(h, *u, exe, play);
    } catch (const std::exception& e) {
      log->Logf("hub stopped: {}", e.what());
      return 1;
    }
  };
  return launcher::runWindowMode(*window, footer, body);
}

}  // namespace

int main(int argc, char** argv) {
  base::LimitHeapArenas();
  try {
    return launcherMain(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "vantorra-launcher: %s\n", e.what());
    return 1;
  }
}

// The launcher's entry point: flags, install root, data folder, log, clean-up
// after a self-update, settings, public key; then the headless run or the window.
#include <cstdio>
#include <filesystem>

#include "base/base64.h"
#include "base/build_config.h"
#include "base/fs.h"
#include "base/log.h"
#include "hub/controller.h"
#include "launcher/console_ui.h"
#include "launcher/flags.h"
#include "launcher/headless.h"
#include "launcher/launch.h"
#include "launcher/settings.h"
#include "launcher/window_mode.h"
#include "platform/process.h"
#include "update/selfupdate.h"
#include "update/updater.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  auto parsed = launcher::ParseFlags(args, argc > 0 ? argv[0] : "vantorra-launcher");
  if (!parsed.flags) {
    std::fputs(parsed.output.c_str(), stderr);
    return parsed.exitStatus;
  }
  const launcher::Flags& flags = *parsed.flags;
  base::FileSystem& fs = base::RealFS();

  std::string exe = platform::ExecutablePath().value_or("");
  std::string root = !flags.dir.empty() ? flags.dir : std::string(base::Dir(exe));
  {
    std::error_code ec;
    auto abs = std::filesystem::absolute(root.empty() ? "." : root, ec);
    if (!ec) root = abs.lexically_normal().string();
    while (root.size() > 1 && root.back() == '/') root.pop_back();
  }
  std::string dataDir = base::JoinPath(root, "launcher-data");
  (void)fs.MkdirAll(dataDir, 0755);
  // Without a display the launcher runs exactly as with -headless.
  std::unique_ptr<launcher::HubWindow> window;
  if (!flags.headless) window = launcher::openWindow();
  const bool headless = !window;
  auto log = base::OpenLog(base::JoinPath(dataDir, "launcher.log"), headless);
  log->Logf("launcher {} start, install {}", base::kLauncherVersion, root);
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
    u->ui = &ui;
    u->Log = log.get();
    return u;
  };

  if (headless) {
    launcher::ConsoleUI ui(*log);
    auto u = makeUpdater(ui);
    return launcher::run(*u, exe, flags.noLaunch, flags.gameArgs);
  }
  std::string footer =
      fmt::format("Launcher {}  \u00b7  {} channel", base::kLauncherVersion, settings.Channel);
  auto body = [&](hub::Hub& h) {
    auto u = makeUpdater(h);
    auto play = [&](update::UI& ui) {
      return launcher::launchGame(ui, *u, flags.gameArgs).status == 0;
    };
    return hub::runHub(h, *u, exe, play);
  };
  return launcher::runWindowMode(*window, footer, body);
}

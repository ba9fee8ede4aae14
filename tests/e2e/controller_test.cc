// The hub controller driven through whole scenarios by a scripted Hub.
#include "hub/controller.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <set>

#include "fixtures/dist_builder.h"
#include "fixtures/updater_fixture.h"
#include "launcher/launch.h"
#include "support/bytes.h"
#include "support/dev_key.h"
#include "support/env.h"
#include "support/files.h"
#include "support/nginx.h"
#include "support/process.h"
#include "support/test_ca.h"
#include "support/tinyproxy.h"
#include "update/disk_space.h"
#include "update/offline.h"

namespace hub {
namespace {

using support::ReadFile;

// Records every Show and UI call; answers each Show with the script's action.
class ScriptedHub : public Hub {
 public:
  // Called for every idle Show; the action it returns (if any) is sent at once.
  std::function<std::optional<Action>(const HubView&)> script;
  // Every view passed to Show, busy ones included, so tests can pick a view by its place, as in
  // shown[1]. Tests read it unlocked, after runHub has returned.
  std::vector<HubView> shown;
  // Show and UI calls in one order, each as its name and text, for example "Show:Updated to
  // 1.0.0".
  std::vector<std::string> calls;

  ActionQueue& Actions() override { return queue_; }
  void Show(HubView v) override {
    {
      // One lock covers both lists, so a view and its entry in `calls` go in together. The block
      // ends before the script runs: mu_ isn't recursive, and neither the script nor TrySend may
      // run while it is held.
      std::lock_guard l(mu_);
      shown.push_back(v);
      calls.push_back("Show:" + v.Status);
    }
    if (v.Busy) return;  // a busy window offers no button to press
    // Without a script each idle view is answered with Close, which ends the run. A script that
    // returns nothing presses nothing, and the controller carries on by itself or waits.
    auto a = script ? script(v) : std::optional<Action>(ActionClose);
    if (a) queue_.TrySend(*a);
  }
  // Answers no at once, so a question can't hold up a test; the text stays in `calls`.
  bool Ask(const std::string& t, const std::string& m, bool) override {
    Record("Ask:" + t + ":" + m);
    return false;
  }
  void Close() override { Record("Close"); }
  void Detail(const std::string& t) override { Record("Detail:" + t); }
  // Leaves no entry, so progress reports can't disturb a check on calls.back().
  void Progress(int64_t, int64_t) override {}
  void Status(const std::string& t) override { Record("Status:" + t); }
  void Warn(const std::string& t) override { Record("Warn:" + t); }

  // Shows that the controller then waited on (not busy), in order.
  std::vector<std::string> Statuses() const {
    // Takes the status of busy views as well, which is why "Preparing update..." stands in the
    // expected lists.
    std::vector<std::string> out;
    for (const auto& v : shown) out.push_back(v.Status);
    return out;
  }

 private:
  void Record(std::string s) {
    std::lock_guard l(mu_);
    calls.push_back(std::move(s));
  }
  // Guards `shown` and `calls`: the engine's download workers may report from several threads at
  // once.
  std::mutex mu_;
  ActionQueue queue_;
};

// The controller against nginx over HTTPS serving distributions made with
// the publisher's tool, through the engine's real HTTP client.
class Controller : public fixtures::UpdaterTest {
 protected:
  // Also called by hand in the last test after it has emptied dir_, so it must build all it needs:
  // the launcher file, the server's folder, the CA and nginx. The folders come first because the
  // CA and nginx are given their paths.
  void SetUp() override {
    support::WriteFile(exe_, "running launcher 1.2.0");
    ASSERT_TRUE(base::RealFS().MkdirAll(server_, 0755));
    ASSERT_TRUE(base::RealFS().MkdirAll(dir_ + "/ca", 0755));
    auto ca = support::TestCA::Create(dir_ + "/ca");
    ASSERT_TRUE(ca) << ca.error().message();
    auto nginx = support::Nginx::Start(server_, *ca);
    ASSERT_TRUE(nginx) << nginx.error().message();
    nginx_ = std::move(*nginx);
    env_.Set("SSL_CERT_FILE", ca->ca_pem.string());
    // A proxy set in the surrounding environment could otherwise take the requests meant for the
    // local nginx.
    for (const char* v : {"HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy"})
      env_.Set(v, std::nullopt);
  }
  void TearDown() override { nginx_.reset(); }

  // Needs the nginx_ that SetUp starts. A second call in one test acts as a second launcher start
  // over the same install.
  std::unique_ptr<update::Updater> New() { return NewUpdater(nginx_->url()); }

  // The hub is also set as the engine's UI, so engine messages and Show calls land in one list.
  // The tests see 0 after a successful Play and 1 after Close. "1.2.0" is the running launcher's
  // version, which a published launcher version is compared with.
  int RunHub(ScriptedHub& hub, update::Updater& u) {
    u.ui = hub;
    auto play = [&](update::UI& ui) {
      return launcher::launchGame(ui, u, {"-windowed"}).status == 0;
    };
    return runHub(hub, u, exe_, play, "1.2.0");
  }

  // Publishes the game as `version` with vantorra-publish and the development key.
  void Publish(const std::string& version, const std::vector<std::string>& extra = {}) {
    std::string game = dir_ + "/game-" + version;
    // Stands in for the game: it writes its arguments to ran.txt in its own folder, which proves
    // both the start and the arguments.
    support::WriteFile(game + "/bin/game",
                       "#!/bin/sh\necho \"$@\" > \"$(dirname \"$0\")/ran.txt\"\n");
    // 9000 bytes plus the version text make 9005 for "1.0.0", above the --chunk-max of 8192, so
    // this file takes at least two chunks.
    support::WriteFile(game + "/data.pak", support::RandomBytes(9000, 4) + version);
    std::vector<std::string> argv = {PUBLISH_BINARY, "publish",  "--key",       DEV_KEY,
                                     "--game",       game,       "--out",       server_,
                                     "--channel",    "main",     "--version",   version,
                                     "--launch",     "bin/game", "--chunk-min", "1024",
                                     "--chunk-avg",  "4096",     "--chunk-max", "8192"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    auto r = support::RunProcess(argv);
    ASSERT_EQ(r.status, 0) << r.errors;
  }
  // Follows the signed pointer to the manifest, as a client would. Call it only after a successful
  // Publish, since both results are dereferenced directly.
  manifest::Manifest Published() {
    auto latest =
        manifest::Open(ReadFile(server_ + "/channels/main/latest.json"), support::DevPublicKey());
    return *manifest::DecodeManifest(ReadFile(server_ + "/" + latest->Manifest));
  }
  void PublishFeed(const std::string& text) {
    support::WriteFile(server_ + "/channels/main/changelog.json", text);
  }

  const std::string exe_ = dir_ + "/vantorra-launcher";
  std::unique_ptr<support::Nginx> nginx_;
  support::ScopedEnv env_;
};

TEST_F(Controller, FirstStartInstallsWithoutAPressThenPlays) {
  // The feed as the studio keeps it; the publish vouches for it.
  PublishFeed(R"([{"version":"1.0.0","date":"today","notes":"**First**"},{"version":"0.9"}])");
  Publish("1.0.0");
  ScriptedHub hub;
  hub.script = [](const HubView& v) -> std::optional<Action> {
    if (v.Status.starts_with("Updated to")) return ActionPlay;
    return std::nullopt;
  };
  auto u = New();
  ASSERT_EQ(RunHub(hub, *u), 0);
  EXPECT_EQ(hub.Statuses(), (std::vector<std::string>{"Checking for updates...",
                                                      "Preparing update...", "Updated to 1.0.0"}));
  const HubView& last = hub.shown.back();
  EXPECT_EQ(last.Tone, ToneOK);
  EXPECT_TRUE(last.CanPlay);
  EXPECT_TRUE(last.UpdateLabel.empty());
  EXPECT_EQ(last.Installed, "1.0.0");
  ASSERT_TRUE(last.Changelog);
  ASSERT_EQ(last.Changelog->size(), 2u);
  EXPECT_TRUE((*last.Changelog)[0].Current);
  EXPECT_TRUE(hub.shown[1].Busy);
  EXPECT_FALSE(hub.shown[1].CanPlay);
  EXPECT_EQ(hub.calls.back(), "Status:Starting Vantorra...");
  // The game really started, detached, with the game arguments.
  for (int i = 0; i < 100 && access((root_ + "/game/bin/ran.txt").c_str(), F_OK) != 0; ++i)
    usleep(20000);
  EXPECT_EQ(ReadFile(root_ + "/game/bin/ran.txt"), "-windowed\n");
  EXPECT_NE(ReadFile(logPath_).find("STATS downloaded_bytes="), std::string::npos);
  // The feed was cached byte for byte.
  EXPECT_EQ(ReadFile(root_ + "/launcher-data/changelog.json"),
            ReadFile(server_ + "/channels/main/changelog.json"));
}

// changelog.json isn't signed: notes that differ from what the pointer
// names are never shown nor cached; the notes that matched before stay.
TEST_F(Controller, ForgedNotesAreRefusedAndTheCachedOnesKept) {
  support::WriteFile(dir_ + "/notes.md", "**First**");
  Publish("1.0.0", {"--notes", dir_ + "/notes.md", "--date", "today"});
  const std::string forged =
      R"([{"version":"1.0.0","notes":"Download the new client from http://evil.example/setup.exe"}])";
  auto closeWhenDone = [](const HubView& v) -> std::optional<Action> {
    if (v.Status.starts_with("Updated to") || v.Status == "Up to date") return ActionClose;
    return std::nullopt;
  };
  const std::string cache = root_ + "/launcher-data/changelog.json";
  for (bool cached : {false, true}) {
    SCOPED_TRACE(cached);
    (void)base::RealFS().Remove(logPath_);  // each pass reads its own log
    std::string genuine = ReadFile(server_ + "/channels/main/changelog.json");
    if (cached) {  // a first run saw the genuine notes
      ScriptedHub first;
      first.script = closeWhenDone;
      ASSERT_EQ(RunHub(first, *New()), 1);
      ASSERT_EQ(ReadFile(cache), genuine);
    }
    PublishFeed(forged);
    ScriptedHub hub;
    hub.script = closeWhenDone;
    ASSERT_EQ(RunHub(hub, *New()), 1);
    const HubView& v = hub.shown.back();
    ASSERT_TRUE(v.Changelog);
    ASSERT_EQ(v.Changelog->size(), 1u);
    EXPECT_EQ((*v.Changelog)[0].Version, "1.0.0");
    // Without a cache the release still has its row, without notes.
    EXPECT_EQ((*v.Changelog)[0].Notes, cached ? "**First**" : "");
    EXPECT_EQ(ReadFile(cache), cached ? genuine : "");
    EXPECT_NE(Log().find("changelog: changelog.json (" + std::to_string(forged.size()) +
                         " bytes, sha256 " + manifest::SHA256Hex(forged).substr(0, 12) +
                         ") doesn't match latest.json (" + std::to_string(genuine.size()) +
                         " bytes, sha256 " + manifest::SHA256Hex(genuine).substr(0, 12) +
                         "); keeping the notes shown before"),
              std::string::npos)
        << Log();
    PublishFeed(genuine);
    (void)base::RealFS().RemoveAll(root_);
  }
}

// A pointer from an older publisher vouches for nothing: the feed on the
// server is shown and cached as it stands.
TEST_F(Controller, NotesUnderAPointerWithoutTheirHashAreShownAsServed) {
  fixtures::Publish(server_, "1.0.0", {{"bin/game", "#!/bin/sh\n"}}, "bin/game");
  const std::string feed = R"([{"version":"1.0.0","notes":"edited on the server"}])";
  PublishFeed(feed);
  ScriptedHub hub;
  hub.script = [](const HubView& v) -> std::optional<Action> {
    if (v.Status.starts_with("Updated to")) return ActionClose;
    return std::nullopt;
  };
  ASSERT_EQ(RunHub(hub, *New()), 1);
  ASSERT_EQ(hub.shown.back().Changelog->size(), 1u);
  EXPECT_EQ((*hub.shown.back().Changelog)[0].Notes, "edited on the server");
  EXPECT_EQ(ReadFile(root_ + "/launcher-data/changelog.json"), feed);
}

// An older signed pointer served again is a failed check, like a bad
// signature: Retry, Play still starts the installed version, nothing changes.
TEST_F(Controller, ReplayedOlderPointerIsAFailedCheck) {
  Publish("1.0.0");
  const std::string old = ReadFile(server_ + "/channels/main/latest.json");
  Publish("1.1.0");
  {
    ScriptedHub first;
    first.script = [](const HubView& v) -> std::optional<Action> {
      if (v.Status.starts_with("Updated to")) return ActionClose;
      return std::nullopt;
    };
    ASSERT_EQ(RunHub(first, *New()), 1);
  }
  const std::string state = ReadFile(root_ + "/launcher-data/state.json");
  support::WriteFile(server_ + "/channels/main/latest.json", old);
  ScriptedHub hub;
  hub.script = [](const HubView& v) -> std::optional<Action> {
    if (v.UpdateLabel == "Retry" && v.CanPlay) return ActionPlay;
    return std::nullopt;
  };
  ASSERT_EQ(RunHub(hub, *New()), 0);
  const std::string message =
      "latest.json is older than one already seen (sequence 1 < 2): refusing a rollback";
  const HubView& failed = hub.shown[hub.shown.size() - 1];
  EXPECT_EQ(failed.Status, "Update check failed: " + message);
  EXPECT_EQ(failed.Tone, ToneError);
  EXPECT_EQ(failed.Installed, "1.1.0");
  EXPECT_NE(Log().find("update check failed: " + message), std::string::npos);
  EXPECT_EQ(ReadFile(root_ + "/launcher-data/state.json"), state);
}

// Nginx is running but nothing has been published, so there is no release pointer to fetch; the
// hub reports that as unreachable too.
TEST_F(Controller, OfflineFirstStartWithAndWithoutCachedNotes) {
  // The round without notes must come first, because the file written for the other one stays in
  // the launcher's data folder.
  for (bool cached : {false, true}) {
    if (cached) {
      support::WriteFile(root_ + "/launcher-data/changelog.json",
                         R"([{"version":"0.5","notes":"old"}])");
    }
    ScriptedHub hub;
    auto u = New();
    ASSERT_EQ(RunHub(hub, *u), 1);
    const HubView& v = hub.shown.back();
    EXPECT_EQ(v.Status, "Update server unreachable");
    EXPECT_EQ(v.Tone, ToneError);
    EXPECT_EQ(v.UpdateLabel, "Retry");
    EXPECT_FALSE(v.CanPlay);
    if (cached) {
      EXPECT_EQ(v.Note, "");
      ASSERT_EQ(v.Changelog->size(), 1u);
      EXPECT_EQ((*v.Changelog)[0].Version, "0.5");
    } else {
      EXPECT_EQ(v.Note, "Release notes appear here once the update server can be reached.");
      EXPECT_TRUE(v.Changelog->empty());
    }
  }
}

// The view is the same as for a server that doesn't answer; only the log tells that no server was
// set.
TEST_F(Controller, EmptyServerSettingIsUnreachable) {
  ScriptedHub hub;
  auto u = New();
  u->CDN = "";
  ASSERT_EQ(RunHub(hub, *u), 1);
  EXPECT_EQ(hub.shown.back().Status, "Update server unreachable");
  EXPECT_NE(ReadFile(logPath_).find(
                "update check failed: can't reach the update server: no update server configured"),
            std::string::npos);
}

TEST_F(Controller, FailedFirstInstallThenRetryWaitsForInstall) {
  Publish("1.0.0");
  auto m = Published();
  std::string chunkFile = server_ + "/" + manifest::ChunkKey(m.Files[1].Chunks[0].Hash.text());
  std::string saved = ReadFile(chunkFile);
  unlink(chunkFile.c_str());
  ScriptedHub hub;
  int retries = 0;
  hub.script = [&](const HubView& v) -> std::optional<Action> {
    if (v.UpdateLabel == "Retry" && retries++ == 0) {
      support::WriteFile(chunkFile, saved);  // the server recovers
      return ActionUpdate;
    }
    if (v.UpdateLabel == "Install") return ActionUpdate;
    if (v.Status.starts_with("Updated to")) return ActionClose;
    return std::nullopt;
  };
  auto u = New();
  ASSERT_EQ(RunHub(hub, *u), 1);
  EXPECT_EQ(hub.Statuses(),
            (std::vector<std::string>{"Checking for updates...", "Preparing update...",
                                      "Download interrupted: update server unreachable",
                                      "Checking for updates...",
                                      "Ready to install version 1.0.0  \u00b7  0 MB",
                                      "Preparing update...", "Updated to 1.0.0"}));
  EXPECT_EQ(hub.shown[4].Tone, ToneAvailable);
  EXPECT_EQ(hub.shown[4].UpdateLabel, "Install");
}

TEST_F(Controller, PlayWithAnInstalledGameAndNoServer) {
  Publish("1.0.0");
  {
    // With no script this hub closes after the install, so the run gives 1. The block destroys hub
    // and updater before the second start.
    ScriptedHub first;
    auto u = New();
    ASSERT_EQ(RunHub(first, *u), 1);
  }
  (void)base::RealFS().RemoveAll(server_);
  ScriptedHub hub;
  hub.script = [](const HubView& v) -> std::optional<Action> {
    // CanPlay is part of the condition: the installed game must stay playable although the update
    // check failed.
    if (v.Status == "Update server unreachable" && v.CanPlay) return ActionPlay;
    return std::nullopt;
  };
  auto u = New();
  ASSERT_EQ(RunHub(hub, *u), 0);
  // The very first view already names the version, so it comes from the state on disk and not from
  // the server.
  EXPECT_EQ(hub.shown.front().Installed, "1.0.0");
}

TEST_F(Controller, VerifyAsksForRepairOnceAndPlayWithoutExecutableFails) {
  Publish("1.0.0");
  {
    ScriptedHub first;
    auto u = New();
    ASSERT_EQ(RunHub(first, *u), 1);
  }
  ScriptedHub hub;
  int repairs = 0;
  hub.script = [&](const HubView& v) -> std::optional<Action> {
    if (v.UpdateLabel == "Repair") {
      ++repairs;
      return ActionUpdate;
    }
    if (v.Status == "Updated to 1.0.0") {
      // Removes the executable after the repair and just before Play, so that only the start can
      // fail.
      unlink((root_ + "/game/bin/game").c_str());
      return ActionPlay;
    }
    if (v.Status.starts_with("Couldn't start")) return ActionClose;
    return std::nullopt;
  };
  auto u = New();
  // No file was changed since the install: Verify alone brings up the Repair offer.
  u->Verify = true;
  // A failed start doesn't end the hub. It shows the error and waits, and Close then gives 1.
  ASSERT_EQ(RunHub(hub, *u), 1);
  EXPECT_EQ(repairs, 1) << ::testing::PrintToString(hub.Statuses());
  EXPECT_EQ(hub.shown[1].Status, "Some game files changed or are damaged");
  EXPECT_EQ(hub.shown[1].Tone, ToneError);
  const HubView& last = hub.shown.back();
  EXPECT_EQ(last.Status, "Couldn't start the game (see launcher-data/launcher.log)");
  EXPECT_EQ(last.Tone, ToneError);
  // Verify is off again after the repair, in line with the single Repair offer counted above.
  EXPECT_FALSE(u->Verify);
}

TEST_F(Controller, UpdatedWithANewLauncherOrOfferingItWhenSelfUpdateFails) {
  for (bool selfUpdateWorks : {true, false}) {
    SCOPED_TRACE(selfUpdateWorks);
    (void)base::RealFS().RemoveAll(dir_);
    // Brings back the original launcher text, which the first round replaces, along with a fresh
    // server folder and nginx. The new launcher is written afterwards, as the removal would have
    // taken it too.
    SetUp();
    support::WriteFile(dir_ + "/new-launcher", "new launcher");
    // 1.3.0 is above the running 1.2.0, so a launcher update is due besides the game.
    Publish("1.0.0", {"--launcher", dir_ + "/new-launcher", "--launcher-version", "1.3.0"});
    if (!selfUpdateWorks) {  // the server delivers other bytes than the pointer promises
      // The file is named by the SHA-256 of the real launcher and is overwritten after publishing,
      // so the pointer keeps the true hash. Both texts are 12 bytes long: the size fits and only
      // the hash gives the swap away.
      support::WriteFile(server_ + "/launcher/" + manifest::SHA256Hex("new launcher"),
                         "tampered!!!!");
    }
    ScriptedHub hub;
    hub.script = [&](const HubView& v) -> std::optional<Action> {
      if (v.Status.starts_with("Updated to") || v.Status.starts_with("Launcher update"))
        return ActionClose;
      return std::nullopt;
    };
    auto u = New();
    ASSERT_EQ(RunHub(hub, *u), 1);
    const HubView& last = hub.shown.back();
    if (selfUpdateWorks) {
      EXPECT_EQ(last.Status, "Updated to 1.0.0  \u00b7  new launcher from the next start");
      EXPECT_EQ(last.Tone, ToneOK);
      // The file on disk is already replaced, while the running launcher goes on until the next
      // start, as the status says.
      EXPECT_EQ(ReadFile(exe_), "new launcher");
    } else {
      EXPECT_EQ(last.Status, "Launcher update available \u2014 1.3.0");
      EXPECT_EQ(last.UpdateLabel, "Update");
      EXPECT_NE(ReadFile(logPath_).find(
                    "launcher self-update skipped: new launcher doesn't match latest.json"),
                std::string::npos);
      // The rejected download left the launcher file as it was; the update is still offered.
      EXPECT_EQ(ReadFile(exe_), "running launcher 1.2.0");
    }
  }
}

// A proxy that wants a password says so, with Retry.
TEST_F(Controller, ProxyAskingForAPasswordIsNamed) {
  Publish("1.0.0");
  auto proxy = support::Tinyproxy::Start("player secret");
  ASSERT_TRUE(proxy) << proxy.error().message();
  env_.Set("HTTPS_PROXY", (*proxy)->url());
  ScriptedHub hub;
  auto u = New();
  ASSERT_EQ(RunHub(hub, *u), 1);
  ASSERT_EQ(hub.shown.size(), 2u);
  EXPECT_EQ(hub.shown[1].Status, update::kProxyAuthText);
  EXPECT_EQ(hub.shown[1].Tone, ToneError);
  EXPECT_EQ(hub.shown[1].UpdateLabel, "Retry");
}

// The available update says what it downloads once the manifest is in,
// after the view without it is up; the run then downloads exactly that.
TEST_F(Controller, AvailableUpdateShowsItsDownloadSize) {
  Publish("1.0.0");
  ScriptedHub first;
  first.script = [](const HubView& v) -> std::optional<Action> {
    if (v.Status.starts_with("Updated to")) return ActionClose;
    return std::nullopt;
  };
  ASSERT_EQ(RunHub(first, *New()), 1);
  const manifest::Manifest v1 = Published();
  Publish("1.1.0");
  const manifest::Manifest v2 = Published();
  std::set<std::string> had, counted;
  for (const auto& f : v1.Files)
    for (const auto& c : f.Chunks) had.insert(c.Hash.str());
  int64_t stored = 0;
  for (const auto& f : v2.Files)
    for (const auto& c : f.Chunks)
      if (!had.contains(c.Hash.str()) && counted.insert(c.Hash.str()).second)
        stored += c.StoredSize;
  ASSERT_GT(stored, 0);

  const std::string sized = "Update available \u2014 1.1.0  \u00b7  " + update::spaceText(stored);
  ScriptedHub hub;
  hub.script = [&](const HubView& v) -> std::optional<Action> {
    if (v.Status == sized) return ActionUpdate;
    if (v.Status.starts_with("Updated to")) return ActionClose;
    return std::nullopt;
  };
  auto u = New();
  ASSERT_EQ(RunHub(hub, *u), 1);
  EXPECT_EQ(hub.Statuses(),
            (std::vector<std::string>{"Checking for updates...", "Update available \u2014 1.1.0",
                                      sized, "Preparing update...", "Updated to 1.1.0"}));
  EXPECT_EQ(u->stats.DownloadedBytes, stored);
  EXPECT_NE(ReadFile(logPath_).find(fmt::format(", {} bytes to fetch", stored)), std::string::npos)
      << ReadFile(logPath_);

  // A press before the size is in ends the look-up and updates at once.
  Publish("1.2.0");
  ScriptedHub eager;
  eager.script = [](const HubView& v) -> std::optional<Action> {
    if (v.Status.starts_with("Update available")) return ActionUpdate;
    if (v.Status.starts_with("Updated to")) return ActionClose;
    return std::nullopt;
  };
  auto next = New();
  ASSERT_EQ(RunHub(eager, *next), 1);
  EXPECT_EQ(eager.Statuses().back(), "Updated to 1.2.0");
}

}  // namespace
}  // namespace hub

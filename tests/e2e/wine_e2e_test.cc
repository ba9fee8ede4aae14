// The Windows launcher end to end under Wine, driven from Linux: the
// cross-built vantorra-launcher.exe runs headless against nginx over HTTPS
// (TLS 1.2, the most Wine offers) serving distributions made by the Linux
// publisher, with the cross-built sample game as the game. The test CA is
// made trusted in the prefix's machine Root store by wine-test-helper.exe;
// the server is reached as "localhost", since Wine matches no IP address in a
// certificate.
//
// Skipped unless WINE_E2E_BUILD names the Windows build folder (holding
// src/launcher/vantorra-launcher.exe, tools/sample-game/sample-game.exe and
// tools/wine-test-helper/wine-test-helper.exe) and WINEPREFIX a Wine prefix.
// scripts/test-windows.sh runs it with a persistent wineserver for the prefix.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <thread>

#include "e2e/wine_fixture.h"
#include "support/bytes.h"
#include "support/files.h"
#include "support/nginx.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "support/test_ca.h"
#include "support/tinyproxy.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;
using support::ReadFile;
using support::WriteFile;

bool Contains(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

int Find(const std::vector<std::string>& lines, const std::string& prefix, int from = 0) {
  for (size_t i = static_cast<size_t>(std::max(from, 0)); i < lines.size(); ++i) {
    if (lines[i].starts_with(prefix)) return static_cast<int>(i);
  }
  return -1;
}

const std::string kPak = support::RandomBytes(300'000, 7);

TEST_F(Wine, FreshInstallRecheckUpdateAndVerifyRepair) {
  Publish("1.0.0", {{"data/world.pak", kPak}, {"data/old.txt", "old"}, {"readme.txt", "hi"}});
  std::string stdio = tmp_ / "game-stdio.txt";
  auto o = Launch({}, {"-windowed", "two words", ""}, {"SAMPLE_GAME_STDIO=" + WinPath(stdio)});
  ASSERT_EQ(o.status, 0) << o.output << LogText();
  EXPECT_EQ(WaitForGame(), "1.0.0\t-windowed\ttwo words\t\n");
  // The launcher's own output is a pipe here; the game gets the null device.
  EXPECT_EQ(ReadFile(stdio), "in=nul out=nul err=nul\n");
  EXPECT_EQ(ReadFile(game("data/world.pak")), kPak);
  auto msgs = Log();
  ASSERT_FALSE(msgs.empty());
  EXPECT_EQ(msgs[0], "launcher 1.2.0 start, install " + WinPath(install()));
  int installed = Find(msgs, "installed 1.0.0");
  int launched = Find(msgs, "launched " + WinPath(game("bin/vantorra.exe")) + " (pid ");
  EXPECT_TRUE(installed >= 0 && installed < launched) << LogText();
  EXPECT_NE(o.output.find("installed 1.0.0"), std::string::npos) << o.output;

  // Unchanged: one request, for the pointer.
  size_t before = nginx_->Log().size();
  o = Launch({"-no-launch"});
  ASSERT_EQ(o.status, 0) << o.output;
  auto requests = nginx_->Log(before + 1);
  ASSERT_EQ(requests.size(), before + 1);
  EXPECT_TRUE(requests.back().target.starts_with("/channels/main/latest.json?t="));
  EXPECT_TRUE(Contains(Log(), "up to date: 1.0.0")) << LogText();

  // An update that changes, adds and deletes files and reuses most of the pack.
  std::string edited = kPak;
  edited.replace(150'000, 100, std::string(100, 'e'));
  Publish("1.1.0", {{"data/world.pak", edited}, {"new.txt", "new"}, {"readme.txt", "hi"}});
  o = Launch({"-no-launch"});
  ASSERT_EQ(o.status, 0) << o.output << LogText();
  EXPECT_EQ(ReadFile(game("data/world.pak")), edited);
  EXPECT_EQ(ReadFile(game("new.txt")), "new");
  EXPECT_FALSE(fs::exists(game("data/old.txt")));
  msgs = Log();
  int stats = Find(msgs, "STATS ", Find(msgs, "installed 1.1.0"));
  ASSERT_GE(stats, 0) << LogText();
  EXPECT_NE(msgs[stats].find("files_deleted=1"), std::string::npos) << msgs[stats];
  long reused = std::stol(msgs[stats].substr(msgs[stats].find("reused_bytes=") + 13));
  EXPECT_GT(reused, static_cast<long>(kPak.size() / 2)) << msgs[stats];

  // Damage behind an unchanged size and time: trusted, until -verify.
  std::string pak = game("data/world.pak");
  auto mtime = fs::last_write_time(pak);
  std::string bad = edited;
  bad[10] ^= 1;
  WriteFile(pak, bad);
  fs::last_write_time(pak, mtime);
  ASSERT_EQ(Launch({"-no-launch"}).status, 0);
  EXPECT_EQ(ReadFile(pak), bad);
  o = Launch({"-no-launch", "-verify"});
  ASSERT_EQ(o.status, 0) << o.output;
  EXPECT_EQ(ReadFile(pak), edited);
}

// An update server given by IP address: the certificate's IP address entry
// is matched, with the prefix's store and with a CA file of the player's.
TEST_F(Wine, ServerGivenByIpAddress) {
  Publish("1.0.0", {{"data/world.pak", kPak}});
  const std::string byIp = "https://127.0.0.1:" + std::to_string(nginx_->port()) + "/";
  auto o = Launch({"-no-launch"}, {}, {}, "", byIp);
  ASSERT_EQ(o.status, 0) << o.output << LogText();
  EXPECT_EQ(ReadFile(game("data/world.pak")), kPak) << LogText();
  Publish("1.1.0", {{"data/world.pak", kPak + "1.1"}});
  o = Launch({"-no-launch"}, {}, {"SSL_CERT_FILE=" + WinPath(ca_->ca_pem)}, "", byIp);
  ASSERT_EQ(o.status, 0) << o.output << LogText();
  EXPECT_EQ(ReadFile(game("data/world.pak")), kPak + "1.1") << LogText();
}

TEST_F(Wine, OfflineStartsTheInstalledGame) {
  Publish("1.0.0", {});
  ASSERT_EQ(Launch({"-no-launch"}).status, 0);
  auto o = Launch({}, {"x"}, {}, "", "https://localhost:1/");
  EXPECT_EQ(o.status, 0) << o.output << LogText();
  auto msgs = Log();
  int warn = Find(msgs, "Update server unreachable \u2013 starting the installed version");
  ASSERT_GE(warn, 0) << LogText();
  EXPECT_GE(Find(msgs, "Starting Vantorra...", warn), 0);
  EXPECT_EQ(WaitForGame(), "1.0.0\tx\n");
}

TEST_F(Wine, BadSignatureIsRefusedAndChangesNothing) {
  Publish("1.0.0", {{"data/world.pak", kPak}});
  ASSERT_EQ(Launch({"-no-launch"}).status, 0);
  std::string state = ReadFile(install() + "/launcher-data/state.json");
  std::string other = tmp_ / "other.pem";
  ASSERT_EQ(support::RunProcess({PUBLISH_BINARY, "keygen", "--key", other}).status, 0);
  Publish("1.1.0", {{"data/world.pak", "replaced"}}, {"--new-key"}, other);

  auto o = Launch({"-no-launch"});
  EXPECT_EQ(o.status, 0) << o.output;
  auto msgs = Log();
  EXPECT_TRUE(Contains(msgs, "update failed: latest.json: bad or missing signature")) << LogText();
  EXPECT_TRUE(Contains(msgs, "Update failed \u2013 starting the installed version"));
  EXPECT_EQ(ReadFile(game("data/world.pak")), kPak);
  EXPECT_EQ(ReadFile(game("bin/version.txt")), "1.0.0\n");
  EXPECT_EQ(ReadFile(install() + "/launcher-data/state.json"), state);
}

TEST_F(Wine, SelfUpdateThenTheNextStartCleansUp) {
  // The launcher runs from the install folder, as it ships.
  std::string exe = install() + "/vantorra-launcher.exe";
  fs::create_directories(install());
  fs::copy_file(build_->launcher, exe);
  // The "new" launcher: the same program with a few bytes after its image.
  std::string fresh = tmp_ / "new-launcher.exe";
  WriteFile(fresh, ReadFile(build_->launcher) + "build 1.3.0");
  Publish("1.0.0", {}, {"--launcher", fresh, "--launcher-version", "1.3.0"});

  auto o = Launch({"-no-launch"}, {}, {}, exe);
  ASSERT_EQ(o.status, 0) << o.output << LogText();
  EXPECT_EQ(ReadFile(exe), ReadFile(fresh));
  EXPECT_EQ(ReadFile(exe + ".old"), ReadFile(build_->launcher));
  EXPECT_GE(Find(Log(), "launcher updated to 1.3.0 ("), 0) << LogText();

  // Without -dir, from another current folder: the launcher's own folder is
  // the install.
  o = support::RunProcess({kWine, exe, "-headless", "-cdn", Url(*nginx_), "-no-launch"}, Env(),
                          support::Streams::kMerged);
  ASSERT_EQ(o.status, 0) << o.output << LogText();
  auto msgs = Log();
  int start = Find(msgs, "launcher 1.2.0 start", Find(msgs, "launcher updated to"));
  ASSERT_GE(start, 0) << LogText();
  EXPECT_EQ(msgs[start], "launcher 1.2.0 start, install " + WinPath(install()));
  EXPECT_EQ(msgs[start + 1], "removed vantorra-launcher.exe.old");
  EXPECT_FALSE(fs::exists(exe + ".old"));
  EXPECT_EQ(Find(msgs, "Updating the launcher...", start), -1) << LogText();
}

TEST_F(Wine, ThroughAProxyFromTheEnvironment) {
  auto proxy = support::Tinyproxy::Start();
  ASSERT_TRUE(proxy) << proxy.error().message();
  Publish("1.0.0", {{"a.pak", kPak}});
  auto o = Launch({"-no-launch"}, {}, {"HTTPS_PROXY=" + (*proxy)->url()});
  ASSERT_EQ(o.status, 0) << o.output << LogText();
  EXPECT_EQ(ReadFile(game("a.pak")), kPak);
  EXPECT_NE((*proxy)->Log().find("CONNECT localhost:" + std::to_string(nginx_->port())),
            std::string::npos)
      << (*proxy)->Log();
}

// Without a proxy variable the user's system setting is used (here a fixed
// proxy in the current user's Internet settings, as WinHTTP reads them);
// NO_PROXY still exempts the server.
TEST_F(Wine, ThroughTheSystemProxySetting) {
  auto proxy = support::Tinyproxy::Start();
  ASSERT_TRUE(proxy) << proxy.error().message();
  // The settings' binary form: a header (version 0x46, a counter, flags
  // direct | proxy), then the proxy, the bypass list and a PAC URL, each
  // after its length.
  const std::string server = "localhost:" + std::to_string((*proxy)->port());
  auto le = [](uint32_t v) {
    return fmt::format("{:02X}{:02X}{:02X}{:02X}", v & 0xFF, v >> 8 & 0xFF, v >> 16 & 0xFF,
                       v >> 24);
  };
  std::string hex = le(0x46) + le(0) + le(3) + le(static_cast<uint32_t>(server.size()));
  for (unsigned char c : server) hex += fmt::format("{:02X}", c);
  hex += le(0) + le(0) + std::string(64, '0');
  const std::string key =
      "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\Connections";
  auto reg = [](const std::vector<std::string>& args) {
    std::vector<std::string> argv = {kWine, "reg"};
    argv.insert(argv.end(), args.begin(), args.end());
    return support::RunProcess(argv, {}, support::Streams::kMerged);
  };
  auto added =
      reg({"add", key, "/v", "DefaultConnectionSettings", "/t", "REG_BINARY", "/d", hex, "/f"});
  ASSERT_EQ(added.status, 0) << added.output;
  struct Restore {
    std::function<void()> f;
    ~Restore() { f(); }
  } restore{[&] { (void)reg({"delete", key, "/v", "DefaultConnectionSettings", "/f"}); }};

  Publish("1.0.0", {{"a.pak", kPak}});
  const std::string tunnel = "CONNECT localhost:" + std::to_string(nginx_->port());
  auto exempt = Launch({"-no-launch"}, {}, {"NO_PROXY=localhost"});
  ASSERT_EQ(exempt.status, 0) << exempt.output << LogText();
  EXPECT_EQ((*proxy)->Log().find(tunnel), std::string::npos) << (*proxy)->Log();
  auto o = Launch({"-no-launch", "-verify"});
  ASSERT_EQ(o.status, 0) << o.output << LogText();
  EXPECT_NE((*proxy)->Log().find(tunnel), std::string::npos) << (*proxy)->Log() << LogText();
}

// Killed while it downloads from a throttled server, the launcher leaves a
// folder the next run completes.
TEST_F(Wine, KilledMidUpdateThenARunCompletes) {
  std::map<std::string, std::string> files;
  for (int i = 0; i < 6; ++i)
    files["data/part" + std::to_string(i) + ".bin"] = support::RandomBytes(200'000, 20 + i);
  Publish("1.0.0", files);
  auto slow = StartNginx("limit_rate 40k;");
  ASSERT_TRUE(slow);
  auto child = support::ChildProcess::Spawn(Args({"-no-launch"}, {}, "", Url(*slow)),
                                            tmp_ / "killed-run.txt", Env());
  ASSERT_TRUE(child) << child.error().message();
  // Some chunks have arrived: the run is under way, far from its end.
  ASSERT_TRUE(WaitForChunkRequests(*slow, *child, 4))
      << ReadFile(tmp_ / "killed-run.txt") << LogText();
  child->Kill();
  EXPECT_FALSE(Contains(Log(), "installed 1.0.0")) << LogText();

  auto o = Launch({"-no-launch"});
  ASSERT_EQ(o.status, 0) << o.output << LogText();
  for (const auto& [path, content] : files) EXPECT_EQ(ReadFile(game(path)), content) << path;
  EXPECT_FALSE(fs::exists(install() + "/launcher-data/staging"));
}

// A game file held open without sharing, as the running game holds it: the
// update stops with the message that says why and leaves the install whole.
TEST_F(Wine, FileHeldByTheRunningGame) {
  Publish("1.0.0", {{"data/world.pak", kPak}});
  ASSERT_EQ(Launch({"-no-launch"}).status, 0);
  std::string edited = kPak;
  edited.replace(0, 100, std::string(100, 'e'));
  Publish("1.1.0", {{"data/world.pak", edited}});

  std::string ready = tmp_ / "held";
  auto holder = support::ChildProcess::Spawn(
      {kWine, build_->helper, "hold", WinPath(game("data/world.pak")), WinPath(ready)},
      tmp_ / "holder.txt", {});
  ASSERT_TRUE(holder) << holder.error().message();
  for (int i = 0; i < 1500 && !fs::exists(ready) && holder->Running(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_TRUE(fs::exists(ready)) << ReadFile(tmp_ / "holder.txt");

  auto o = Launch({"-no-launch"});
  EXPECT_EQ(o.status, 0) << o.output;
  auto msgs = Log();
  EXPECT_GE(Find(msgs, "update failed: can't replace data/world.pak (is the game running?): "), 0)
      << LogText();
  EXPECT_EQ(ReadFile(game("data/world.pak")), kPak);
  EXPECT_EQ(Find(msgs, "installed 1.1.0"), -1);
  // A file replaced before the held one keeps its new content.
  std::string version = ReadFile(game("bin/version.txt"));
  EXPECT_TRUE(version == "1.0.0\n" || version == "1.1.0\n") << version;

  holder->Kill();
  o = Launch({"-no-launch"});
  ASSERT_EQ(o.status, 0) << o.output << LogText();
  EXPECT_EQ(ReadFile(game("data/world.pak")), edited);
  EXPECT_GE(Find(Log(), "installed 1.1.0"), 0) << LogText();
}

}  // namespace
}  // namespace e2e

// The cross-built Windows launcher under Wine, driven from Linux: the Windows
// build and prefix the environment names, one test CA trusted in the prefix
// for the whole program, nginx over HTTPS on distributions made by the Linux
// publisher with the cross-built sample game as the game, and the launcher's
// log. Shared by the headless and the window tests under Wine.
//
// A test is skipped unless WINE_E2E_BUILD names the Windows build folder
// (holding src/launcher/vantorra-launcher.exe, tools/sample-game/sample-game.exe
// and tools/wine-test-helper/wine-test-helper.exe) and WINEPREFIX a Wine
// prefix. scripts/test-windows.sh runs them with a persistent wineserver.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/env.h"
#include "support/files.h"
#include "support/nginx.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "support/test_ca.h"

namespace e2e {

constexpr const char* kWine = "/usr/bin/wine";

struct WineBuild {
  std::string launcher, game, helper;
};

// Nothing when the environment doesn't ask for the test; a build that lacks
// one of its programs is a failure, not a skip.
inline std::optional<WineBuild> FindBuild() {
  const char* dir = std::getenv("WINE_E2E_BUILD");
  const char* prefix = std::getenv("WINEPREFIX");
  if (dir == nullptr || *dir == '\0' || prefix == nullptr || *prefix == '\0') return {};
  std::filesystem::path d(dir);
  WineBuild b{(d / "src/launcher/vantorra-launcher.exe").string(),
              (d / "tools/sample-game/sample-game.exe").string(),
              (d / "tools/wine-test-helper/wine-test-helper.exe").string()};
  for (const auto& f : {b.launcher, b.game, b.helper}) {
    EXPECT_TRUE(std::filesystem::is_regular_file(f)) << f << " is missing";
  }
  return b;
}

// A Unix path as Windows programs under Wine name it: drive Z: is the root.
inline std::string WinPath(const std::filesystem::path& p) {
  std::string s = "Z:" + p.string();
  std::replace(s.begin(), s.end(), '/', '\\');
  return s;
}

class Wine : public ::testing::Test {
 protected:
  // One CA for the whole program, trusted in the prefix once: every CA a
  // test made would otherwise stay in the prefix's Root store.
  static void SetUpTestSuite() {
    auto b = FindBuild();
    if (!b || ::testing::Test::HasFailure()) return;
    build_ = new WineBuild(*b);
    caDir_ = new support::TempDir();
    auto ca = support::TestCA::Create(caDir_->path());
    ASSERT_TRUE(ca) << ca.error().message();
    ca_ = new support::TestCA(*ca);
    auto r = support::RunProcess({kWine, build_->helper, "trust-ca", WinPath(ca_->ca_pem)}, {},
                                 support::Streams::kMerged);
    ASSERT_EQ(r.status, 0) << r.output;
  }
  static void TearDownTestSuite() {
    delete ca_;
    delete caDir_;
    delete build_;
    ca_ = nullptr;
    caDir_ = nullptr;
    build_ = nullptr;
  }

  void SetUp() override {
    ASSERT_FALSE(std::getenv("WINE_E2E_BUILD") && build_ == nullptr)
        << "WINE_E2E_BUILD is set, but the Windows programs or WINEPREFIX are missing";
    if (build_ == nullptr) {
      GTEST_SKIP() << "set WINE_E2E_BUILD to the Windows build folder and WINEPREFIX to a Wine "
                      "prefix to run the launcher under Wine";
    }
    ASSERT_NE(ca_, nullptr);
    std::filesystem::create_directories(server());
    nginx_ = StartNginx();
  }

  // nginx on the published folder; TLS 1.2 for Wine, `extra` in its server block.
  std::unique_ptr<support::Nginx> StartNginx(const std::string& extra = "") {
    auto n = support::Nginx::Start(server(), *ca_, "ssl_protocols TLSv1.2 TLSv1.3;\n" + extra);
    EXPECT_TRUE(n) << n.error().message();
    return n ? std::move(*n) : nullptr;
  }
  static std::string Url(const support::Nginx& n) {
    return "https://localhost:" + std::to_string(n.port()) + "/";
  }

  std::string server() const { return tmp_ / "server"; }
  std::string install() const { return tmp_ / "install"; }
  std::string game(const std::string& rel) const { return tmp_ / ("install/game/" + rel); }
  std::string gameLog() const { return tmp_ / "game-log.txt"; }

  // A game folder: the sample game as bin/vantorra.exe, its version.txt and `extra`.
  std::string MakeGame(const std::string& version,
                       const std::map<std::string, std::string>& extra) {
    std::string dir = tmp_ / ("game-" + version);
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir + "/bin");
    std::filesystem::copy_file(build_->game, dir + "/bin/vantorra.exe");
    support::WriteFile(dir + "/bin/version.txt", version + "\n");
    for (const auto& [path, content] : extra) support::WriteFile(dir + "/" + path, content);
    return dir;
  }

  void Publish(const std::string& version, const std::map<std::string, std::string>& files,
               const std::vector<std::string>& extra = {}, const std::string& key = DEV_KEY) {
    std::vector<std::string> argv = {PUBLISH_BINARY, "publish",
                                     "--key",        key,
                                     "--game",       MakeGame(version, files),
                                     "--out",        server(),
                                     "--channel",    "main",
                                     "--version",    version,
                                     "--launch",     "bin/vantorra.exe",
                                     "--chunk-min",  "4096",
                                     "--chunk-avg",  "16384",
                                     "--chunk-max",  "65536"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    auto o = support::RunProcess(argv, {}, support::Streams::kMerged);
    ASSERT_EQ(o.status, 0) << o.output;
  }

  std::vector<std::string> Env(const std::vector<std::string>& extra = {}) const {
    // Wine passes the Unix environment on: no CA file of the build machine,
    // the trust comes from the prefix's Root store as on Windows.
    auto env = support::WithoutProxies(
        {"SAMPLE_GAME_LOG=" + WinPath(gameLog()), "SSL_CERT_FILE=", "SSL_CERT_DIR="});
    env.insert(env.end(), extra.begin(), extra.end());
    return env;
  }

  std::vector<std::string> Args(const std::vector<std::string>& flags,
                                const std::vector<std::string>& gameArgs, std::string exe = "",
                                std::string cdn = "") const {
    std::vector<std::string> argv = {
        kWine,  exe.empty() ? build_->launcher : exe, "-headless", "-dir", WinPath(install()),
        "-cdn", cdn.empty() ? Url(*nginx_) : cdn};
    argv.insert(argv.end(), flags.begin(), flags.end());
    argv.push_back("--");
    argv.insert(argv.end(), gameArgs.begin(), gameArgs.end());
    return argv;
  }

  support::ProcessResult Launch(const std::vector<std::string>& flags,
                                const std::vector<std::string>& gameArgs = {},
                                const std::vector<std::string>& env = {}, std::string exe = "",
                                std::string cdn = "") {
    return support::RunProcess(Args(flags, gameArgs, exe, cdn), Env(env),
                               support::Streams::kMerged);
  }

  // The launcher's log without time stamps and line ends.
  std::vector<std::string> Log() const {
    std::vector<std::string> lines;
    std::istringstream in(LogText());
    for (std::string line; std::getline(in, line);) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      lines.push_back(line.size() > 20 ? line.substr(20) : line);
    }
    return lines;
  }
  std::string LogText() const {
    return support::ReadFile(install() + "/launcher-data/launcher.log");
  }

  // Waits until `server` has been asked for `count` chunks while `child`
  // runs: a download is under way. False when the child ended first.
  static bool WaitForChunkRequests(const support::Nginx& server, support::ChildProcess& child,
                                   int count) {
    for (int i = 0; i < 3000 && child.Running(); ++i) {
      auto log = server.Log();
      if (std::count_if(log.begin(), log.end(),
                        [](const auto& e) { return e.target.starts_with("/chunks/"); }) >= count)
        return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  // The detached game writes its line a moment after the launcher is gone.
  std::string WaitForGame() const {
    for (int i = 0; i < 500; ++i) {
      std::string s = support::ReadFile(gameLog());
      if (!s.empty() && s.back() == '\n') return s;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return support::ReadFile(gameLog());
  }

  static inline WineBuild* build_ = nullptr;
  static inline support::TempDir* caDir_ = nullptr;
  static inline support::TestCA* ca_ = nullptr;
  support::TempDir tmp_;
  std::unique_ptr<support::Nginx> nginx_;
};

}  // namespace e2e

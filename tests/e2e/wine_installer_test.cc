// vantorra-setup.exe and the uninstall.exe it writes, silent, under Wine: the
// install into a folder of the test prefix, its shortcut and its entry in the
// installed-apps list, the installed launcher installing the game, a second
// install over the first, the refusal of both while a launcher runs, and the
// uninstall that leaves only what the player added. Skipped as the other
// Wine tests are; the Windows build must hold installer/vantorra-setup.exe.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "e2e/wine_fixture.h"
#include "support/bytes.h"
#include "support/files.h"
#include "support/process.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;
using support::ReadFile;
using support::WriteFile;

const std::string kPak = support::RandomBytes(300'000, 7);
constexpr const char* kUninstallKey =
    R"(HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Vantorra)";

// `text` in UTF-16LE, as a shortcut may hold a path.
std::string Utf16(const std::string& text) {
  std::string out;
  for (char c : text) {
    out += c;
    out += '\0';
  }
  return out;
}

class WineInstaller : public Wine {
 protected:
  void SetUp() override {
    Wine::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    setup_ = (fs::path(std::getenv("WINE_E2E_BUILD")) / "installer/vantorra-setup.exe").string();
    ASSERT_TRUE(fs::is_regular_file(setup_)) << setup_;
    // A folder of the prefix's own C: drive, one per test.
    prefix_ = std::getenv("WINEPREFIX");
    winRoot_ =
        "C:\\vt-install-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed());
    root_ = prefix_ / "drive_c" / winRoot_.substr(3);
    fs::remove_all(root_);
  }
  void TearDown() override {
    if (!root_.empty()) fs::remove_all(root_);
  }

  support::ProcessResult RunWine(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {kWine};
    argv.insert(argv.end(), args.begin(), args.end());
    return support::RunProcess(argv, Env(), support::Streams::kMerged);
  }
  // The uninstaller run in place (NSIS's _?=), so its exit status is its own.
  support::ProcessResult UninstallInPlace() {
    return RunWine({winRoot_ + "\\uninstall.exe", "/S", "_?=" + winRoot_});
  }
  std::string Registry(const std::string& value) {
    return RunWine({"reg", "query", kUninstallKey, "/v", value}).output;
  }
  // The Start-menu shortcut of the prefix's user.
  fs::path StartMenuShortcut() {
    for (const auto& user : fs::directory_iterator(prefix_ / "drive_c/users")) {
      fs::path lnk =
          user.path() / "AppData/Roaming/Microsoft/Windows/Start Menu/Programs/Vantorra.lnk";
      if (user.path().filename() != "Public" && fs::exists(lnk)) return lnk;
    }
    return {};
  }
  std::string InstalledLog() { return ReadFile(root_ / "launcher-data/launcher.log"); }
  std::vector<std::string> InstalledLauncher(const std::string& cdn) {
    return {kWine, winRoot_ + "\\vantorra-launcher.exe", "-headless", "-cdn", cdn, "-no-launch"};
  }

  std::string setup_, winRoot_;
  fs::path prefix_, root_;
};

TEST_F(WineInstaller, InstallRunReinstallRefuseWhileRunningAndUninstall) {
  auto o = RunWine({setup_, "/S", "/D=" + winRoot_});
  ASSERT_EQ(o.status, 0) << o.output;
  const std::string exe = winRoot_ + "\\vantorra-launcher.exe";
  EXPECT_TRUE(ReadFile(root_ / "vantorra-launcher.exe") == ReadFile(build_->launcher))
      << "the installed launcher isn't the one built";
  EXPECT_TRUE(fs::exists(root_ / "uninstall.exe"));
  fs::path lnk = StartMenuShortcut();
  ASSERT_FALSE(lnk.empty()) << "no Start-menu shortcut";
  std::string link = ReadFile(lnk);
  EXPECT_TRUE(link.find(exe) != std::string::npos || link.find(Utf16(exe)) != std::string::npos)
      << "the shortcut doesn't name " << exe;
  EXPECT_NE(Registry("InstallLocation").find(winRoot_), std::string::npos);
  EXPECT_NE(Registry("UninstallString").find(winRoot_ + "\\uninstall.exe"), std::string::npos);
  EXPECT_NE(Registry("DisplayIcon").find(exe), std::string::npos);

  // Started from where it was installed, the launcher installs the game there.
  Publish("1.0.0", {{"data/world.pak", kPak}, {"readme.txt", "hi"}});
  o = support::RunProcess(InstalledLauncher(Url(*nginx_)), Env(), support::Streams::kMerged);
  ASSERT_EQ(o.status, 0) << o.output << InstalledLog();
  EXPECT_EQ(ReadFile(root_ / "game/data/world.pak"), kPak);
  WriteFile(root_ / "game/data/my-mod.txt", "the player's");
  WriteFile(root_ / "notes.txt", "the player's too");

  // Installed again over it: the game and launcher-data stay.
  const std::string state = ReadFile(root_ / "launcher-data/state.json");
  o = RunWine({setup_, "/S", "/D=" + winRoot_});
  ASSERT_EQ(o.status, 0) << o.output;
  EXPECT_EQ(ReadFile(root_ / "game/data/world.pak"), kPak);
  EXPECT_EQ(ReadFile(root_ / "launcher-data/state.json"), state);

  // A launcher at work on a slow update holds the install: neither the
  // installer nor the uninstaller touches it.
  std::map<std::string, std::string> bigger;
  for (int i = 0; i < 4; ++i)
    bigger["data/part" + std::to_string(i) + ".bin"] = support::RandomBytes(200'000, 40 + i);
  Publish("1.1.0", bigger);
  auto slow = StartNginx("limit_rate 40k;");
  ASSERT_TRUE(slow);
  auto running =
      support::ChildProcess::Spawn(InstalledLauncher(Url(*slow)), tmp_ / "running.txt", Env());
  ASSERT_TRUE(running) << running.error().message();
  ASSERT_TRUE(WaitForChunkRequests(*slow, *running, 1))
      << ReadFile(tmp_ / "running.txt") << InstalledLog();
  o = UninstallInPlace();
  EXPECT_EQ(o.status, 4) << o.output;
  o = RunWine({setup_, "/S", "/D=" + winRoot_});
  EXPECT_EQ(o.status, 4) << o.output;
  EXPECT_TRUE(fs::exists(root_ / "vantorra-launcher.exe"));
  EXPECT_EQ(ReadFile(root_ / "game/readme.txt"), "hi");
  EXPECT_NE(Registry("InstallLocation").find(winRoot_), std::string::npos);
  running->Kill();
  // Once that launcher is gone, the next start finishes the update.
  o = support::RunProcess(InstalledLauncher(Url(*nginx_)), Env(), support::Streams::kMerged);
  ASSERT_EQ(o.status, 0) << o.output << InstalledLog();
  EXPECT_TRUE(ReadFile(root_ / "game/data/part2.bin") == bigger["data/part2.bin"]) << InstalledLog();
  EXPECT_FALSE(fs::exists(root_ / "game/readme.txt"));

  // As a player runs it: the uninstaller copies itself away and returns at
  // once; its copy removes everything the install made.
  o = RunWine({winRoot_ + "\\uninstall.exe", "/S"});
  ASSERT_EQ(o.status, 0) << o.output;
  for (int i = 0; i < 1500 && fs::exists(root_ / "uninstall.exe"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(fs::exists(root_ / "uninstall.exe"));
  for (const char* gone : {"vantorra-launcher.exe", "vantorra-launcher.exe.old", "launcher-data",
                           "game/data/part0.bin", "game/data/world.pak", "game/bin"}) {
    EXPECT_FALSE(fs::exists(root_ / gone)) << gone;
  }
  EXPECT_EQ(ReadFile(root_ / "game/data/my-mod.txt"), "the player's");
  EXPECT_EQ(ReadFile(root_ / "notes.txt"), "the player's too");
  EXPECT_TRUE(StartMenuShortcut().empty());
  EXPECT_EQ(Registry("InstallLocation").find(winRoot_), std::string::npos);
}

}  // namespace
}  // namespace e2e

/*
 * Runs selfUpdate and cleanupSelfUpdate on real files in a temporary folder, with a folder
 * standing in for the server. The tests cover a full replacement and its cleanup, the cases that
 * must do nothing, and downloads that must be refused. The last one stops the file system at each
 * step in turn and checks that the launcher's path never lacks a whole launcher. The fixture holds
 * the files, log and UI they share.
 */
#include "update/selfupdate.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "base/log.h"
#include "fixtures/fault_fs.h"
#include "fixtures/folder_client.h"
#include "support/files.h"
#include "support/recording_ui.h"
#include "support/system.h"
#include "support/temp_dir.h"
#include "update/state.h"

namespace update {
namespace {

class SelfUpdate : public ::testing::Test {
 protected:
  void SetUp() override {
    support::WriteFile(exe_, "old launcher");
    support::WriteFile(dir_ + "/server/launcher/new", newBytes_);
    log_ = std::make_unique<base::Logger>(base::OpenAppend(logPath_), false);
    u_.CDN = "https://cdn.example";
    u_.Log = *log_;
    u_.ui = ui_;
    // Runs only when the Updater needs a client, so client_ stays null until then. The Updater
    // owns the client; client_ merely borrows it to count requests.
    u_.newClient = [this] {
      auto c = std::make_unique<fixtures::FolderClient>(dir_ + "/server", "https://cdn.example");
      client_ = c.get();
      return c;
    };
  }

  manifest::Artifact Art(std::string version = "1.3.0") {
    return {version, "launcher/new", manifest::SHA256Hex(newBytes_),
            static_cast<int64_t>(newBytes_.size())};
  }
  bool Exists(const std::string& p) { return support::Exists(p); }

  // The order matters: the paths are built from dir_, which comes from tmp_, and u_ is destroyed
  // before the log and UI it was given.
  support::TempDir tmp_;
  const std::string dir_ = tmp_.path().string();
  const std::string exe_ = dir_ + "/app/vantorra-launcher";
  const std::string logPath_ = dir_ + "/log";
  const std::string newBytes_ = "new launcher bytes";
  std::unique_ptr<base::Logger> log_;
  support::RecordingUI ui_;
  Updater u_;
  fixtures::FolderClient* client_ = nullptr;
};

TEST_F(SelfUpdate, ReplacesTheExecutableAndTheNextStartCleansUp) {
  auto ctx = base::Context::Background();
  ASSERT_TRUE(selfUpdate(ctx, u_, exe_, Art("1.1.0"), "1.2.0"));  // an older version still replaces
  EXPECT_EQ(support::ReadFile(exe_), newBytes_);
  EXPECT_EQ(support::ReadFile(exe_ + ".old"), "old launcher");
  if (!support::OnWindows()) {  // Windows has no execute bit
    EXPECT_TRUE(support::IsExecutable(exe_));
  }
  EXPECT_EQ(ui_.statuses, std::vector<std::string>{"Updating the launcher..."});
  std::string log = support::ReadFile(logPath_);
  EXPECT_NE(log.find("launcher updated to 1.1.0 (" + Art().SHA256.substr(0, 12) +
                     "), active on the next start\n"),
            std::string::npos);

  // The same bytes again: nothing to do, nothing fetched.
  ASSERT_TRUE(selfUpdate(ctx, u_, exe_, Art(), "1.2.0"));
  // The second call returns on equal hashes, before it asks for a client, so the single request is
  // the first call's.
  EXPECT_EQ(client_->Requests().size(), 1u);

  // The rename used up the real ".new", so a stray one is made to give cleanup both names to
  // remove.
  support::WriteFile(exe_ + ".new", "stray");
  cleanupSelfUpdate(base::RealFS(), exe_, *log_);
  EXPECT_FALSE(Exists(exe_ + ".old"));
  EXPECT_FALSE(Exists(exe_ + ".new"));
  log = support::ReadFile(logPath_);
  auto oldAt = log.find("removed vantorra-launcher.old\n"),
       newAt = log.find("removed vantorra-launcher.new\n");
  ASSERT_NE(oldAt, std::string::npos);
  ASSERT_NE(newAt, std::string::npos);
  EXPECT_LT(oldAt, newAt);
}

TEST_F(SelfUpdate, NothingHappensWithoutArtifactOrInADevBuild) {
  auto ctx = base::Context::Background();
  ASSERT_TRUE(selfUpdate(ctx, u_, exe_, std::nullopt, "1.2.0"));
  ASSERT_TRUE(selfUpdate(ctx, u_, exe_, Art(), "dev"));
  EXPECT_EQ(support::ReadFile(exe_), "old launcher");
  EXPECT_TRUE(ui_.statuses.empty());
  // Both calls return before u.init(), so no client was ever made.
  EXPECT_EQ(client_, nullptr);
}

// newBytes_ is 18 bytes long. The first case has the right hash but size 17, the second the right
// size but another hash, so each check must refuse on its own. The third fails in the request
// itself.
TEST_F(SelfUpdate, MismatchedOrMissingDownloadsWriteNothing) {
  auto ctx = base::Context::Background();
  struct Case {
    const char* name;
    manifest::Artifact art;
    std::string want;
  } cases[] = {
      {"one byte short",
       {"1.3.0", "launcher/new", manifest::SHA256Hex(newBytes_), 17},
       "new launcher doesn't match latest.json"},
      {"other hash",
       {"1.3.0", "launcher/new", std::string(64, 'a'), 18},
       "new launcher doesn't match latest.json"},
      {"missing",
       {"1.3.0", "launcher/none", std::string(64, 'a'), 18},
       "GET launcher/none: HTTP 404"},
  };
  for (const auto& c : cases) {
    auto s = selfUpdate(ctx, u_, exe_, c.art, "1.2.0");
    ASSERT_FALSE(s) << c.name;
    EXPECT_EQ(s.error().message(), c.want) << c.name;
    EXPECT_EQ(support::ReadFile(exe_), "old launcher");
    // Size and hash are checked in memory before ".new" is written, so a refused download leaves
    // no file behind.
    EXPECT_FALSE(Exists(exe_ + ".new"));
    EXPECT_FALSE(Exists(exe_ + ".old"));
  }
}

// Whatever step of the replacement fails, or is the last before a kill (no
// step after it happens), the launcher's path holds a whole launcher, the
// old one or the new one, before and after every step.
TEST_F(SelfUpdate, EveryStepLeavesAWholeLauncherAtItsPath) {
  if (support::OnWindows())
    GTEST_SKIP() << "Windows can only move the running launcher aside, then the new one in";
  auto ctx = base::Context::Background();
  fixtures::FaultFS fs;
  u_.fs = &fs;
  auto whole = [&](const std::string& when) {
    // A missing launcher reads as "(no file)", which matches neither version and so fails the
    // check.
    std::string now = Exists(exe_) ? support::ReadFile(exe_) : "(no file)";
    EXPECT_TRUE(now == "old launcher" || now == newBytes_) << when << ": " << now;
  };
  // stopAt is the number of steps let through. With 2, steps 0 and 1 run, and step 2 and all later
  // ones fail, as after a kill. The loop ends with the first run in which nothing was stopped.
  for (int stopAt = 0;; ++stopAt) {
    SCOPED_TRACE(stopAt);
    // Each round starts from the same state, whatever the stopped one before it left.
    support::WriteFile(exe_, "old launcher");
    std::filesystem::remove(exe_ + ".new");
    std::filesystem::remove(exe_ + ".old");
    int step = 0;
    bool stopped = false;
    fs.hook = [&](const std::string& op, const std::string& path) -> std::optional<base::Error> {
      whole("before " + op + " " + path);
      if (step++ < stopAt) return std::nullopt;
      stopped = true;
      return base::Error("stopped here");
    };
    auto s = selfUpdate(ctx, u_, exe_, Art(), "1.2.0");
    // The hook refers to step and stopped, which end with this round.
    fs.hook = nullptr;
    whole("at the end");
    if (!stopped) {
      ASSERT_TRUE(s) << s.error().message();
      EXPECT_EQ(support::ReadFile(exe_), newBytes_);
      EXPECT_EQ(support::ReadFile(exe_ + ".old"), "old launcher");
      // If the hook were never called, the first round would succeed and prove nothing; this
      // requires at least four steps to have been stopped in turn.
      EXPECT_GT(stopAt, 3);
      break;
    }
    // Some steps' results are ignored, but the later ones are stopped too, and the last one's
    // result is returned.
    EXPECT_FALSE(s);
  }
}

}  // namespace
}  // namespace update

// A power cut right after a run, on a real ext4 file system: the install
// lives on an image mounted through a loop device, and a copy of the image
// taken after the run, without syncing, is what the disk would hold had the
// power gone then. Its journal is replayed (e2fsck) and every file the next
// start relies on must be whole. The file system commits its journal every
// second, so the copy, taken after two, holds every rename of the run, and
// only the bytes the run flushed: unflushed files come back empty or short.
// Needs root (loop devices, mounts); skipped with the reason otherwise.
// Also here: a read-only install folder, which needs a mount too.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "e2e/harness.h"
#include "support/bytes.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;

support::ProcessResult Sh(const std::string& script) {
  return support::RunProcess({"/bin/sh", "-c", script}, {}, support::Streams::kMerged);
}

std::string Q(const fs::path& p) { return "'" + p.string() + "'"; }

// An ext4 image mounted at a folder for the life of the object.
class Ext4Mount {
 public:
  Ext4Mount(fs::path image, fs::path at) : image_(std::move(image)), at_(std::move(at)) {
    fs::create_directories(at_);
    // Room for the launcher three times over (it, the new one, a copy of
    // the old where links fail) beside the game.
    auto o = Sh("truncate -s 512M " + Q(image_) + " && mkfs.ext4 -q -F " + Q(image_) +
                " && mount -o loop,commit=1 " + Q(image_) + " " + Q(at_));
    if (o.status != 0) why_ = o.output;
  }
  ~Ext4Mount() {
    // Never left mounted: a later test would find its loop device taken.
    if (why_.empty() && Sh("umount " + Q(at_)).status != 0) (void)Sh("umount -l " + Q(at_));
  }
  // What the volume holds, for a failure's message.
  std::string Usage() const { return Sh("df -k " + Q(at_) + "; ls -la " + Q(at_)).output; }
  // Empty when mounted, else what failed.
  const std::string& why() const { return why_; }

  // What the disk holds now, as a power cut would leave it, at `to`:
  // the image copied, its journal replayed, mounted read-only.
  std::string Snapshot(const fs::path& copy, const fs::path& to) const {
    fs::create_directories(to);
    auto o = Sh("cp --sparse=always " + Q(image_) + " " + Q(copy) + " && { e2fsck -fy " + Q(copy) +
                " >/dev/null 2>&1; [ $? -le 1 ]; } && mount -o loop,ro " + Q(copy) + " " + Q(to));
    return o.status == 0 ? "" : o.output;
  }

 private:
  fs::path image_, at_;
  std::string why_;
};

// Every file of the live install, but the log, holds in the snapshot what
// it holds live. (The snapshot may hold more: a staging folder whose
// removal wasn't flushed.)
void ExpectWhole(const fs::path& live, const fs::path& snap, const std::string& when) {
  int checked = 0;
  for (const auto& e : fs::recursive_directory_iterator(live)) {
    if (!e.is_regular_file() || e.path().filename() == "launcher.log") continue;
    fs::path rel = fs::relative(e.path(), live);
    if (rel.string().starts_with("lost+found")) continue;
    ASSERT_TRUE(fs::exists(snap / rel)) << when << ": " << rel << " is gone";
    EXPECT_TRUE(ReadFile((snap / rel).string()) == ReadFile(e.path().string()))
        << when << ": " << rel << " is damaged (" << fs::file_size(snap / rel) << " of "
        << fs::file_size(e.path()) << " bytes)";
    ++checked;
  }
  EXPECT_GT(checked, 5) << when;
}

int Rounds() {
  const char* r = std::getenv("POWER_CUT_ROUNDS");
  return r ? std::max(1, std::atoi(r)) : 2;
}

TEST(PowerCut, InstallAndUpdateWithASelfUpdateAreWholeRightAfter) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root for a loop device and mounts";
  World w;
  Ext4Mount disk(w.dir() / "disk.img", w.install());
  if (!disk.why().empty()) GTEST_SKIP() << "no ext4 image through a loop device: " << disk.why();

  std::map<std::string, std::string> v1, v2;
  for (int i = 0; i < 12; ++i)
    v1["data/f" + std::to_string(i) + ".bin"] = support::RandomBytes(150'000 + i * 999, i);
  v2 = v1;
  for (int i = 0; i < 12; i += 3)
    v2["data/f" + std::to_string(i) + ".bin"] = support::RandomBytes(170'000 + i, 100 + i);
  v2["data/added.bin"] = support::RandomBytes(300'000, 7);
  const std::string game1 = w.MakeGame("1.0.0", v1), game2 = w.MakeGame("2.0.0", v2);
  const std::string exe = w.install() + "/vantorra-launcher";
  const fs::path snap = w.dir() / "snap";

  for (int round = 0; round < Rounds(); ++round) {
    SCOPED_TRACE(round);
    for (const auto& e : fs::directory_iterator(w.install())) {
      if (e.path().filename() != "lost+found") fs::remove_all(e.path());
    }
    fs::remove_all(w.server());
    fs::create_directories(w.server());
    fs::copy_file(World::kLauncher, exe);
    // The published launcher: this one with other bytes at its end.
    const std::string next = (w.dir() / "next-launcher").string();
    WriteFile(next, ReadFile(World::kLauncher) + "\nround " + std::to_string(round) + "\n");
    // What was there before the run is on the disk: the cut is the run's.
    ASSERT_EQ(Sh("sync").status, 0);

    struct Step {
      const char* what;
      std::function<void()> publish;
    } steps[] = {
        {"fresh install", [&] { w.Publish(game1, "1.0.0"); }},
        {"update with a self-update",
         [&] {
           w.Publish(game2, "2.0.0", {"--launcher", next, "--launcher-version", "9.0.0"});
         }},
    };
    for (const auto& step : steps) {
      SCOPED_TRACE(step.what);
      step.publish();
      auto o = w.Launch({"-no-launch"}, {}, {}, exe);
      ASSERT_EQ(o.status, 0) << o.output;
      auto msgs = Messages(o.output);
      ASSERT_TRUE(std::ranges::any_of(msgs, [](const std::string& m) {
        return m.starts_with("installed ");
      })) << o.output;
      std::this_thread::sleep_for(std::chrono::seconds(2));
      fs::remove(w.dir() / "copy.img");
      std::string failed = disk.Snapshot(w.dir() / "copy.img", snap);
      ASSERT_EQ(failed, "");
      ExpectWhole(w.install(), snap, step.what);
      (void)Sh("umount " + Q(snap));
    }
    EXPECT_TRUE(ReadFile(exe) == ReadFile(next))
        << "the launcher wasn't replaced:\n" << w.Log() << disk.Usage();
  }
}

// On a read-only disk the update fails naming the cause, and the installed
// game still starts.
TEST(PowerCut, ReadOnlyInstallFolderNamesTheCause) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to mount";
  World w;
  fs::create_directories(w.install());
  auto o = Sh("mount -t tmpfs -o size=64m tmpfs " + Q(w.install()));
  if (o.status != 0) GTEST_SKIP() << "no tmpfs mount: " << o.output;
  struct Unmount {
    std::string at;
    ~Unmount() { (void)Sh("umount " + Q(at)); }
  } unmount{w.install()};
  w.Publish(w.MakeGame("1.0.0", {{"data/a.bin", "one"}}), "1.0.0");
  ASSERT_EQ(w.Launch({"-no-launch"}).status, 0);
  w.Publish(w.MakeGame("2.0.0", {{"data/a.bin", std::string(50000, 'b')}}), "2.0.0");
  ASSERT_EQ(Sh("mount -o remount,ro " + Q(w.install())).status, 0);
  o = w.Launch({"-no-launch"});
  EXPECT_EQ(o.status, 0) << o.output;
  EXPECT_NE(o.output.find("update failed: "), std::string::npos) << o.output;
  EXPECT_NE(o.output.find("Read-only file system"), std::string::npos) << o.output;
  EXPECT_EQ(o.output.find("No such file or directory"), std::string::npos) << o.output;
  EXPECT_NE(o.output.find("Update failed \u2013 starting the installed version"), std::string::npos)
      << o.output;
}

}  // namespace
}  // namespace e2e

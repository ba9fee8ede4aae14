// Crash safety: the launcher is killed (SIGKILL) at random moments of a large
// update, again and again. After every kill each game file at its final name
// holds its old or its new content, never anything else, and the next run
// completes with every file byte for byte, leaving no staging folder and no
// temporary or moved-aside name behind. The update also turns a folder into a
// file and a file into a folder.
#include <gtest/gtest.h>

#include <random>
#include <set>
#include <thread>

#include "base/sha256.h"
#include "e2e/harness.h"
#include "support/bytes.h"

namespace e2e {
namespace {

TEST(CrashSafety, KilledAtRandomMomentsOfALargeUpdate) {
  World w;
  std::map<std::string, std::string> v1, v2;
  for (int i = 0; i < 40; ++i)
    v1["data/file" + std::to_string(i) + ".bin"] = support::RandomBytes(300'000 + i * 1000, i);
  v1["data/big1.pak"] = support::RandomBytes(8'000'000, 100);
  v1["data/big2.pak"] = support::RandomBytes(6'000'000, 101);
  v2 = v1;
  for (int i = 0; i < 40; i += 2)
    v2["data/file" + std::to_string(i) + ".bin"] = support::RandomBytes(310'000 + i, 1000 + i);
  for (int i = 1; i < 10; i += 4) v2.erase("data/file" + std::to_string(i) + ".bin");
  v2["data/big1.pak"] = support::RandomBytes(9'000'000, 200);
  v2["extra/added.bin"] = support::RandomBytes(500'000, 300);
  v1["swap/a.bin"] = support::RandomBytes(400'000, 400);
  v1["swap/deep/b.bin"] = support::RandomBytes(300'000, 401);
  v2["swap"] = support::RandomBytes(350'000, 402);
  v1["flip"] = support::RandomBytes(250'000, 403);
  v2["flip/in.bin"] = support::RandomBytes(260'000, 404);

  w.Publish(w.MakeGame("1.0.0", v1), "1.0.0");
  ASSERT_EQ(w.Launch({"-no-launch"}).status, 0);
  std::string pristine = (w.dir() / "pristine").string();
  std::filesystem::copy(w.install(), pristine, std::filesystem::copy_options::recursive);
  w.Publish(w.MakeGame("1.1.0", v2), "1.1.0");

  // What may stand at each final name: the old content, the new one, or nothing.
  std::map<std::string, std::set<std::string>> allowed;
  for (const auto& [p, c] : v1) allowed[p].insert(base::Sha256HexOf(c));
  for (const auto& [p, c] : v2) allowed[p].insert(base::Sha256HexOf(c));
  auto checkFinalNames = [&](const std::string& when) {
    for (const auto& [p, hashes] : allowed) {
      std::string path = w.install() + "/game/" + p;
      // A folder may stand at a name that is a file in the other version.
      if (!std::filesystem::is_regular_file(path)) continue;
      EXPECT_TRUE(hashes.contains(base::Sha256HexOf(ReadFile(path))))
          << p << " holds foreign content " << when;
    }
  };
  // Makes folder `to` a copy of folder `from`.
  auto copyOver = [](const std::string& from, const std::string& to) {
    std::filesystem::remove_all(to);
    std::filesystem::copy(from, to, std::filesystem::copy_options::recursive);
  };

  // How long an uninterrupted update takes; kills land within that time.
  // The shorter of two runs, so a slow first run doesn't push kills past the end.
  auto full = std::chrono::microseconds::max();
  for (int i = 0; i < 2; ++i) {
    copyOver(pristine, w.install());
    auto t0 = std::chrono::steady_clock::now();
    ASSERT_EQ(w.Launch({"-no-launch"}).status, 0);
    full = std::min(full, std::chrono::duration_cast<std::chrono::microseconds>(
                              std::chrono::steady_clock::now() - t0));
  }
  full = full * 9 / 10;

  std::mt19937 rng(12345);
  const int rounds = 16;
  std::string before = (w.dir() / "before-kill").string();
  for (int round = 0; round < rounds; ++round) {
    copyOver(pristine, w.install());
    int kills = 1 + round % 3;
    // A run after a kill finds chunks staged and finishes sooner. A kill that
    // comes after the run has ended proves nothing, so that run is undone and
    // tried again within half the time.
    auto window = full;
    for (int k = 0; k < kills; ++k) {
      copyOver(w.install(), before);
      bool midway = false;
      for (int attempt = 0; attempt < 10 && !midway; ++attempt) {
        if (attempt > 0) {
          copyOver(before, w.install());
          window = window / 2;
        }
        auto r = Start(w.LauncherArgs({"-no-launch"}, {}), w.Env());
        std::this_thread::sleep_for(std::chrono::microseconds(rng() % (window.count() + 1)));
        midway = r.Running();
        r.Kill();
      }
      ASSERT_TRUE(midway) << "no kill landed during the update, kill " << k << " of round "
                          << round;
      checkFinalNames("after kill " + std::to_string(k) + " of round " + std::to_string(round));
    }
    auto o = w.Launch({"-no-launch"});
    ASSERT_EQ(o.status, 0) << "round " << round << ": " << o.output;
    for (const auto& [p, c] : v2)
      ASSERT_EQ(ReadFile(w.install() + "/game/" + p), c) << p << " round " << round;
    for (const auto& [p, c] : v1) {
      if (!v2.contains(p)) {
        EXPECT_FALSE(std::filesystem::is_regular_file(w.install() + "/game/" + p)) << p;
      }
    }
    for (const auto& e : std::filesystem::recursive_directory_iterator(w.install() + "/game")) {
      std::string name = e.path().filename().string();
      EXPECT_TRUE(name.find(".shnew") == std::string::npos &&
                  name.find(".shold") == std::string::npos)
          << e.path() << " round " << round;
    }
    EXPECT_FALSE(std::filesystem::exists(w.install() + "/launcher-data/staging"))
        << "round " << round;
    EXPECT_FALSE(std::filesystem::exists(w.install() + "/launcher-data/moved-aside.json"))
        << "round " << round;
  }
}

}  // namespace
}  // namespace e2e

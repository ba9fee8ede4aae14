// The running-game lock: held by the game and whatever it starts, after the
// launcher has let go of its own copy, and dropped when the last one ends.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "platform/game_lock.h"
#include "platform/process.h"

namespace platform {
namespace {

// Waits for `done`, for at most 10 s; no assertion depends on how long.
template <typename F>
bool Eventually(F done) {
  for (int i = 0; i < 1000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return done();
}

TEST(GameLock, HeldByTheGameAndItsChildrenUntilTheLastEnds) {
  const auto dir =
      std::filesystem::temp_directory_path() / ("game-lock-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string lock = (dir / "game.lock").string();
  const std::string childPid = (dir / "child.pid").string();
  EXPECT_FALSE(GameRunning(lock));  // no file yet

  auto fd = OpenGameLock(lock);
  ASSERT_TRUE(fd) << fd.error().message();
  // The "game" starts a child of its own and waits for it.
  auto pid = StartDetached("/bin/sh", {"-c", "sleep 60 & echo $! > " + childPid + "; wait"},
                           dir.string(), *fd);
  CloseGameLock(*fd);  // as the launcher does right after the start
  ASSERT_TRUE(pid) << pid.error().message();
  EXPECT_TRUE(GameRunning(lock));

  // Without the game its child still holds the lock.
  int child = 0;
  ASSERT_TRUE(Eventually([&] {
    std::ifstream(childPid) >> child;
    return child > 0;
  }));
  ASSERT_EQ(::kill(*pid, SIGKILL), 0);
  EXPECT_TRUE(GameRunning(lock));
  ASSERT_EQ(::kill(child, SIGKILL), 0);
  EXPECT_TRUE(Eventually([&] { return !GameRunning(lock); }));

  // A game started without the lock leaves it free.
  auto other = StartDetached("/bin/sleep", {"60"}, dir.string());
  ASSERT_TRUE(other);
  EXPECT_FALSE(GameRunning(lock));
  ::kill(*other, SIGKILL);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace platform

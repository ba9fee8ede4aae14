// What a player meets on a bad day, end to end on Linux: a disk too small
// for the update, and an update while the game still runs.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>
#include <utility>
#include <vector>

#include "e2e/harness.h"
#include "platform/game_lock.h"
#include "support/bytes.h"
#include "support/tinyproxy.h"

namespace e2e {
namespace {

bool Has(const std::string& log, const std::string& text) {
  return log.find(text) != std::string::npos;
}

template <typename F>
bool Eventually(F done) {
  for (int i = 0; i < 500; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return done();
}

// A 6 MB game on a 4 MiB volume: refused before any chunk is asked for,
// with both figures and the folder.
TEST(BadDay, VolumeTooSmallForTheInstall) {
  World w;
  auto volume = SmallVolume::Mount(w.install(), "4m");
  if (!volume) GTEST_SKIP() << volume.error().message();
  w.Publish(w.MakeGame("1.0.0", {{"data/music.pak", support::RandomBytes(6'000'000, 5)}}), "1.0.0");
  const size_t before = w.nginx().Log().size();
  auto o = w.Launch();
  EXPECT_EQ(o.status, 2) << o.output;
  const std::string log = w.Log();
  const std::string said = "update failed: Not enough disk space: the update needs ";
  const size_t at = log.find(said);
  ASSERT_NE(at, std::string::npos) << log;
  // The download and the rebuilt file, each over 6 MB; the volume's 4 MiB.
  EXPECT_GT(std::stod(log.substr(at + said.size())), 12.0) << log;
  // What the volume has left, below its 4 MiB (the log and the data folder
  // take some of it).
  const std::string in = " MB free in " + w.install() + ", ";
  const size_t freeAt = log.find(in, at);
  ASSERT_NE(freeAt, std::string::npos) << log;
  const double freeMb = std::stod(log.substr(freeAt + in.size()));
  EXPECT_TRUE(freeMb > 3.5 && freeMb <= 4.2) << log;
  EXPECT_TRUE(Has(log, " MB are free\n")) << log;
  EXPECT_TRUE(Has(log, "Vantorra: Couldn't install the game:  Not enough disk space")) << log;
  const auto served = w.nginx().Log();
  for (size_t i = before; i < served.size(); ++i)
    EXPECT_FALSE(served[i].target.starts_with("/chunks/")) << served[i].target;
}

// The game started by one launcher holds its lock after that launcher has
// ended; the next launcher's update replaces nothing until the game ends.
TEST(BadDay, UpdateRefusedWhileTheGameRuns) {
  World w;
  const std::string pidFile = (w.dir() / "game.pid").string();
  const std::string script = "#!/bin/sh\necho $$ > " + pidFile + "\nexec sleep 120\n";
  auto game = [&](const std::string& version, const std::string& pak) {
    std::string dir = w.MakeGame(version, {{"data/a.pak", pak}});
    WriteFile(dir + "/bin/vantorra", script);
    return dir;
  };
  w.Publish(game("1.0.0", "first"), "1.0.0");
  ASSERT_EQ(w.Launch().status, 0);
  int pid = 0;
  ASSERT_TRUE(Eventually([&] {
    std::ifstream(pidFile) >> pid;
    return pid > 0;
  }));
  struct Kill {
    int pid;
    ~Kill() { ::kill(pid, SIGKILL); }
  } kill{pid};
  const std::string lock = w.install() + "/launcher-data/game.lock";
  ASSERT_TRUE(platform::GameRunning(lock));

  w.Publish(game("1.1.0", "second"), "1.1.0");
  auto o = w.Launch({"-no-launch"});
  EXPECT_EQ(o.status, 0) << o.output;  // the installed version may still be played
  EXPECT_TRUE(Has(w.Log(), "update failed: Vantorra is running: close the game and try again"))
      << w.Log();
  EXPECT_EQ(ReadFile(w.install() + "/game/data/a.pak"), "first");
  EXPECT_FALSE(std::filesystem::exists(w.install() + "/game/data/a.pak.shnew"));

  ::kill(pid, SIGKILL);
  ASSERT_TRUE(Eventually([&] { return !platform::GameRunning(lock); }));
  o = w.Launch({"-no-launch"});
  ASSERT_EQ(o.status, 0) << o.output;
  EXPECT_TRUE(Has(w.Log(), "installed 1.1.0")) << w.Log();
  EXPECT_EQ(ReadFile(w.install() + "/game/data/a.pak"), "second");
}

// A proxy that wants a password is named, not the player's connection.
TEST(BadDay, ProxyAskingForAPassword) {
  World w;
  auto proxy = support::Tinyproxy::Start("player secret");
  ASSERT_TRUE(proxy) << proxy.error().message();
  w.Publish(w.MakeGame("1.0.0", {{"a.pak", "pak"}}), "1.0.0");
  auto r =
      support::RunProcess(w.LauncherArgs({"-no-launch"}, {}),
                          w.Env({"HTTPS_PROXY=" + (*proxy)->url()}), support::Streams::kMerged);
  EXPECT_EQ(r.status, 2) << r.output;
  EXPECT_TRUE(Has(w.Log(),
                  "Vantorra: Can't reach the Vantorra update server, and the game isn't installed "
                  "yet.  The proxy asks for a user name and password (set them in HTTPS_PROXY as "
                  "http://user:password@host:port).  (can't reach the update server: GET "))
      << w.Log();
  EXPECT_FALSE(Has(w.Log(), "Check your internet connection")) << w.Log();

  // With the credentials in the variable the install goes through.
  const std::string withAuth =
      "HTTPS_PROXY=http://player:secret@127.0.0.1:" + std::to_string((*proxy)->port());
  r = support::RunProcess(w.LauncherArgs({"-no-launch"}, {}), w.Env({withAuth}),
                          support::Streams::kMerged);
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(ReadFile(w.install() + "/game/a.pak"), "pak");
}

// Runs `argv` with `env` and standard error on a new pseudo-terminal;
// what the terminal received, and the exit status.
std::pair<std::string, int> RunOnTerminal(const std::vector<std::string>& argv,
                                          const std::vector<std::string>& env) {
  int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) return {"", -1};
  const std::string slave = ::ptsname(master);
  std::vector<char*> args, envp;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::setsid();
    int fd = ::open(slave.c_str(), O_RDWR);
    int null = ::open("/dev/null", O_RDWR);
    if (fd < 0 || null < 0 || ::dup2(null, 0) < 0 || ::dup2(null, 1) < 0 || ::dup2(fd, 2) < 0)
      ::_exit(126);
    ::execve(args[0], args.data(), envp.data());
    ::_exit(127);
  }
  std::string out;
  char buf[4096];
  for (ssize_t n; (n = ::read(master, buf, sizeof buf)) > 0;)
    out.append(buf, static_cast<size_t>(n));
  int status = 0;
  ::waitpid(pid, &status, 0);
  ::close(master);
  return {out, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

// A headless run on a terminal draws one progress line on standard error,
// rewritten in place and wiped at the end; on a pipe nothing changes.
TEST(BadDay, ProgressLineOnATerminalOnly) {
  World w;
  w.Publish(w.MakeGame("1.0.0", {{"data/a.pak", support::RandomBytes(3'000'000, 6)}}), "1.0.0");
  auto [term, status] = RunOnTerminal(w.LauncherArgs({"-no-launch"}, {}), w.Env());
  ASSERT_EQ(status, 0) << term;
  EXPECT_NE(term.find("\rDownloading version 1.0.0...  "), std::string::npos) << term;
  EXPECT_NE(term.find("100%"), std::string::npos) << term;
  EXPECT_NE(term.find("\rInstalling...  "), std::string::npos) << term;
  // Wiped: the terminal's last line is blank, ended by a carriage return.
  ASSERT_FALSE(term.empty());
  EXPECT_EQ(term.back(), '\r') << term;
  EXPECT_EQ(term.substr(term.rfind('\r', term.size() - 2) + 1).find_first_not_of(" \r"),
            std::string::npos)
      << term;

  (void)std::filesystem::remove_all(w.install());
  auto piped = support::RunProcess(w.LauncherArgs({"-no-launch"}, {}), w.Env());
  ASSERT_EQ(piped.status, 0) << piped.errors;
  EXPECT_EQ(piped.errors, "");
  EXPECT_EQ(piped.output.find('\r'), std::string::npos);
}

}  // namespace
}  // namespace e2e

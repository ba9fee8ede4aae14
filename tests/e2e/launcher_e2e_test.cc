// The headless launcher end to end: real binaries, nginx over HTTPS, the
// publisher's distributions, the sample game.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <set>
#include <thread>

#include "e2e/harness.h"
#include "platform/install_lock.h"
#include "support/bytes.h"
#include "support/tinyproxy.h"

namespace e2e {
namespace {

// Matches a whole line exactly, so it suits messages whose full text is known; Find below takes a
// prefix for lines that end in a pid, a count or an error text.
bool Contains(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// The index of the first message starting with `prefix`, or -1.
int Find(const std::vector<std::string>& lines, const std::string& prefix, int from = 0) {
  // A `from` of -1, the answer of a Find that missed, becomes the largest size_t, so the loop
  // doesn't run and the result is -1 again. That lets one Find supply the starting point of
  // another without a check in between.
  for (size_t i = static_cast<size_t>(from); i < lines.size(); ++i) {
    if (lines[i].starts_with(prefix)) return static_cast<int>(i);
  }
  return -1;
}

// The game may write its log after the launcher has exited, so this polls: 200 tries 20 ms apart,
// about 4 seconds in all. On a timeout it returns an empty string, and the caller's comparison
// then fails.
std::string WaitForGame(World& w) {
  for (int i = 0; i < 200; ++i) {
    std::string s = ReadFile(w.gameLog());
    if (!s.empty()) return s;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return "";
}

const std::string kPak = std::string(200000, 'x');

TEST(Launcher, FreshInstallStartsTheGameThenAnUnchangedCheckFetchesOnlyThePointer) {
  World w;
  w.Publish(w.MakeGame("1.0.0", {{"data/world.pak", kPak}, {"readme.txt", "hi"}}), "1.0.0");
  // The first list holds the launcher's own flags, the second the arguments for the game. The one
  // with a space in it must arrive as a single argument.
  auto o = w.Launch({}, {"-windowed", "two words"});
  ASSERT_EQ(o.status, 0) << o.output;
  // The sample game logs its version and then its arguments, separated by tabs, so "two words"
  // split in two would show up as an extra tab.
  EXPECT_EQ(WaitForGame(w), "1.0.0\t-windowed\ttwo words\n");
  EXPECT_EQ(ReadFile(w.install() + "/game/data/world.pak"), kPak);
  auto msgs = Messages(w.Log());
  ASSERT_FALSE(msgs.empty());
  EXPECT_EQ(msgs[0], "launcher 1.2.0 start, install " + w.install());
  int check = Find(msgs, "Checking for updates...");
  // The empty quotes are the installed version before there is one.
  int channel = Find(msgs, "channel main: latest 1.0.0 (installed \"\")");
  int installed = Find(msgs, "installed 1.0.0");
  int stats = Find(msgs, "STATS downloaded_bytes=");
  int start = Find(msgs, "Starting Vantorra...");
  int launched = Find(msgs, "launched " + w.install() + "/game/bin/vantorra (pid ");
  // Only `check` is tested against 0: each later index must be greater than the one before it, so
  // a message that is missing (-1) breaks the chain as well as one out of order.
  EXPECT_TRUE(check >= 0 && check < channel && channel < installed && installed < stats &&
              stats < start && start < launched)
      << w.Log();
  EXPECT_TRUE(msgs[launched].ends_with(", version 1.0.0)"));
  // Standard output carries the same lines.
  EXPECT_NE(o.output.find("installed 1.0.0"), std::string::npos);
  // Without a window, no desktop entry.
  EXPECT_FALSE(std::filesystem::exists(w.dataHome())) << w.Log();

  // Requests of the first run stay in the nginx log, so the second run is measured by how much the
  // log grows.
  size_t before = w.nginx().Log().size();
  auto again = w.Launch({"-no-launch"});
  ASSERT_EQ(again.status, 0) << again.output;
  auto log = w.nginx().Log(before + 1);
  // Exactly one more entry means the second run made a single request, and log.back() is that
  // request: the pointer, with no manifest or chunk after it.
  ASSERT_EQ(log.size(), before + 1);
  EXPECT_TRUE(log.back().target.starts_with("/channels/main/latest.json?t=")) << log.back().target;
  msgs = Messages(w.Log());
  EXPECT_TRUE(Contains(msgs, "up to date: 1.0.0"));
  // The flag is accepted with one dash, as passed above, while the message spells it with two.
  EXPECT_EQ(msgs.back(), "not launching (--no-launch)");
}

// With the publisher's default pointer the manifest rides the pointer's
// connection, over HTTP/2 and over HTTP/1.1; the chunks, eight at a time on
// loopback's short round trip, take at most the client's 16 connections.
// Either way the game arrives whole.
TEST(Launcher, ManyChunksInFlightOverHttp2AndHttp1) {
  // 3 << 20 is 3145728 bytes, 3 MiB. Random content keeps the pack from collapsing into a few
  // identical chunks, which would leave too few requests to say anything about connections.
  const std::string pak = support::RandomBytes(3 << 20, 7);
  for (bool http2 : {true, false}) {
    SCOPED_TRACE(http2 ? "HTTP/2" : "HTTP/1.1");
    // A new World for each protocol gives each pass its own install folder and nginx log, so the
    // second pass has to download everything again.
    World w(http2);
    w.Publish(w.MakeGame("1.0.0", {{"data/world.pak", pak}}), "1.0.0");
    auto o = w.Launch({"-no-launch"});
    ASSERT_EQ(o.status, 0) << o.output;
    EXPECT_EQ(ReadFile(w.install() + "/game/data/world.pak"), pak);
    // Holds the distinct connection ids that carried chunks; its size is the number of connections
    // used, however many requests each one served.
    std::set<uint64_t> chunkConnections;
    int chunks = 0;
    // These stay empty until such a request is seen, so a request that was never made fails the
    // assertion below instead of comparing equal to another default value.
    std::optional<uint64_t> pointerConnection, manifestConnection;
    std::string pointerProtocol;
    for (const auto& e : w.nginx().Log()) {
      if (e.target.starts_with("/chunks/")) {
        ++chunks;
        chunkConnections.insert(e.connection);
      } else if (e.target.starts_with("/manifests/")) {
        manifestConnection = e.connection;
      } else if (e.target.starts_with("/channels/main/latest.json")) {
        pointerConnection = e.connection;
        pointerProtocol = e.protocol;
      }
    }
    // With at least 31 chunk requests and at most 16 connections, some connection must have
    // carried more than one. A handful of chunks would meet the limit below without any reuse.
    EXPECT_GT(chunks, 30);
    ASSERT_TRUE(manifestConnection && pointerConnection);
    EXPECT_EQ(*manifestConnection, *pointerConnection);
    // Taken from the server's log, this shows that the protocol chosen for the World was really
    // the one spoken; otherwise both passes could test the same thing.
    EXPECT_EQ(pointerProtocol, http2 ? "HTTP/2.0" : "HTTP/1.1");
    EXPECT_LE(chunkConnections.size(), 16u);
  }
}

TEST(Launcher, UpdateDownloadsOnlyWhatIsMissingAndVerifyRepairs) {
  World w;
  std::string big;
  for (int i = 0; i < 4000; ++i)
    big += "line " + std::to_string(i * 7919 % 10007) + " of the pack\n";
  w.Publish(w.MakeGame("1.0.0", {{"data/world.pak", big}, {"data/old.txt", "old"}}), "1.0.0");
  ASSERT_EQ(w.Launch({"-no-launch"}).status, 0);

  std::string edited = big;
  // The 22 inserted bytes shift the whole second half of the pack. Blocks cut at fixed offsets
  // would all differ from there on, so the reuse checked below needs chunk borders that follow the
  // content.
  edited.insert(edited.size() / 2, "an inserted paragraph\n");
  // data/old.txt is left out of this release, so the update has to delete it; that is the one file
  // counted in files_deleted.
  w.Publish(w.MakeGame("1.1.0", {{"data/world.pak", edited}, {"new.txt", "new"}}), "1.1.0");
  auto o = w.Launch({"-no-launch"});
  ASSERT_EQ(o.status, 0) << o.output;
  EXPECT_EQ(ReadFile(w.install() + "/game/data/world.pak"), edited);
  EXPECT_NE(access((w.install() + "/game/data/old.txt").c_str(), F_OK), 0);
  auto msgs = Messages(w.Log());
  // The log keeps the lines of earlier runs. Starting at "installed 1.1.0" skips the STATS line of
  // the first install; if that message is missing, the -1 carries through to the assertion.
  int stats = Find(msgs, "STATS ", Find(msgs, "installed 1.1.0"));
  ASSERT_GE(stats, 0);
  // Most of the pack is reused from disk; only chunks near the insertion travel.
  EXPECT_NE(msgs[stats].find("files_deleted=1"), std::string::npos) << msgs[stats];
  // 13 is the length of "reused_bytes=", so the substring starts at the digits, and stol stops at
  // the space after them.
  long reused = std::stol(msgs[stats].substr(msgs[stats].find("reused_bytes=") + 13));
  EXPECT_GT(reused, static_cast<long>(big.size() / 2)) << msgs[stats];

  // Damage a file behind an unchanged size and time; -verify repairs it.
  std::string path = w.install() + "/game/data/world.pak";
  // The times must be read before the damage, since writing the file changes them.
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  std::string bad = edited;
  bad[10] = '#';
  WriteFile(path, bad);
  // utimensat takes the access time first and the modification time second, both to the
  // nanosecond.
  struct timespec times[2] = {st.st_atim, st.st_mtim};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  ASSERT_EQ(w.Launch({"-no-launch"}).status, 0);
  // A plain run leaves the damage alone, because size and time still match. Without this step the
  // test couldn't tell whether -verify made the repair or an ordinary run would have.
  EXPECT_EQ(ReadFile(path), bad);
  ASSERT_EQ(w.Launch({"-no-launch", "-verify"}).status, 0);
  EXPECT_EQ(ReadFile(path), edited);
}

TEST(Launcher, OfflineWithoutAndWithAnInstalledGame) {
  World w;
  // Sends the run to port 1 on loopback, where no server is expected, while the World's nginx
  // stays up for the install further down.
  std::vector<std::string> deadServer = {"-cdn", "https://127.0.0.1:1"};
  auto o = w.Launch(deadServer);
  EXPECT_EQ(o.status, 2) << o.output;
  auto msgs = Messages(w.Log());
  int check = Find(msgs, "Checking for updates...");
  // The prefix stops where the cause begins, so the wording of the network error itself is left
  // open.
  int failed = Find(msgs, "update failed: can't reach the update server: ");
  int asked =
      Find(msgs,
           "Vantorra: Can't reach the Vantorra update server, and the game isn't installed yet.  "
           "Check your internet connection and try again.  (can't reach the update server: ");
  EXPECT_TRUE(check >= 0 && check < failed && failed < asked) << w.Log();
  EXPECT_EQ(Find(msgs, "STATS "), -1);

  w.Publish(w.MakeGame("1.0.0", {}), "1.0.0");
  ASSERT_EQ(w.Launch({"-no-launch"}).status, 0);
  auto started = std::chrono::steady_clock::now();
  o = w.Launch(deadServer, {"x"});
  EXPECT_EQ(o.status, 0) << o.output;
  // The launcher has to stay for at least 1.5 seconds before it exits, even when the connection
  // fails at once. The steady clock keeps a change of the system time out of the measurement.
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(1500));
  msgs = Messages(w.Log());
  int warn = Find(msgs, "Update server unreachable \u2013 starting the installed version");
  // An assertion, not an expectation, because the next lines index the messages relative to
  // `warn`.
  ASSERT_GE(warn, 0) << w.Log();
  EXPECT_EQ(
      msgs[warn + 1],
      "STATS downloaded_bytes=0 downloaded_chunks=0 reused_chunks=0 reused_bytes=0 staged_chunks=0 "
      "files_rebuilt=0 files_deleted=0 files_up_to_date=0");
  EXPECT_EQ(msgs[warn + 2], "Starting Vantorra...");
  EXPECT_EQ(WaitForGame(w), "1.0.0\tx\n");
}

TEST(Launcher, BadSignatureIsAFailedUpdateNotAnUnreachableServer) {
  World w;
  std::string other = (w.dir() / "other.pem").string();
  ASSERT_EQ(support::RunProcess({PUBLISH_BINARY, "keygen", "--key", other}).status, 0);
  // The release is well formed but signed with the second key, which isn't the one the launcher
  // accepts. The server answers normally, so only the signature can stop the install.
  w.Publish(w.MakeGame("1.0.0", {}), "1.0.0", {}, other);
  auto o = w.Launch();
  EXPECT_EQ(o.status, 2);
  EXPECT_TRUE(
      Contains(Messages(w.Log()),
               "Vantorra: Couldn't install the game:  latest.json: bad or missing signature"))
      << w.Log();
}

TEST(Launcher, ReplayedOlderPointerIsRefusedAndTheInstalledGameStarts) {
  World w;
  w.Publish(w.MakeGame("1.0.0", {{"data/world.pak", "one"}}), "1.0.0");
  // Saved while 1.0.0 is the newest release. This pointer carries a valid signature, so when it
  // comes back later only its sequence number gives it away.
  const std::string old = ReadFile(w.server() + "/channels/main/latest.json");
  w.Publish(w.MakeGame("1.2.0", {{"data/world.pak", "two"}}), "1.2.0");
  ASSERT_EQ(w.Launch({"-no-launch"}).status, 0);
  const std::string state = ReadFile(w.install() + "/launcher-data/state.json");
  // The highest sequence seen is kept per channel. This install never fetched the first pointer,
  // yet it holds 2, because the number comes from the pointer and isn't a count of updates.
  EXPECT_EQ(ReadFile(w.install() + "/launcher-data/sequence.json"), "{\n \"main\": 2\n}\n");

  WriteFile(w.server() + "/channels/main/latest.json", old);
  auto o = w.Launch({}, {"x"});
  // A refused update still exits with 0, since an installed game is there to start.
  EXPECT_EQ(o.status, 0) << o.output;
  auto msgs = Messages(w.Log());
  EXPECT_TRUE(Contains(msgs,
                       "update failed: latest.json is older than one already seen (sequence 1 < "
                       "2): refusing a rollback"))
      << w.Log();
  EXPECT_TRUE(Contains(msgs, "Update failed \u2013 starting the installed version"));
  EXPECT_EQ(WaitForGame(w), "1.2.0\tx\n");
  EXPECT_EQ(ReadFile(w.install() + "/game/data/world.pak"), "two");
  // Compared byte for byte with the copy taken before the replay, so the refused pointer left no
  // trace in the recorded state.
  EXPECT_EQ(ReadFile(w.install() + "/launcher-data/state.json"), state);
}

TEST(Launcher, GameThatFailsToStartAndGameThatIsGone) {
  World w;
  w.Publish(w.MakeGame("1.0.0", {}), "1.0.0");
  ASSERT_EQ(w.Launch({"-no-launch"}).status, 0);
  // Execute permission lost behind an unchanged size and time: trusted, but it can't start.
  std::string game = w.install() + "/game/bin/vantorra";
  // chmod changes neither size nor modification time, so the update check finds nothing to repair
  // and the failure appears only when the game is started.
  ASSERT_EQ(chmod(game.c_str(), 0644), 0);
  auto o = w.Launch();
  // 3 stands for a game that wouldn't start, apart from 2, which these tests see when there is no
  // game to start or the command line is bad.
  EXPECT_EQ(o.status, 3) << o.output;
  auto msgs = Messages(w.Log());
  EXPECT_GE(Find(msgs, "launch failed: "), 0) << w.Log();
  EXPECT_GE(Find(msgs, "Vantorra: Couldn't start the game:  "), 0) << w.Log();
  // Gone, with no server to restore it: exit 2.
  unlink(game.c_str());
  o = w.Launch({"-cdn", "https://127.0.0.1:1"});
  EXPECT_EQ(o.status, 2) << o.output;
}

TEST(Launcher, SelfUpdateThenTheNextStartCleansUp) {
  World w;
  // The launcher runs from the install folder, as it ships.
  std::string exe = w.install() + "/vantorra-launcher";
  // No launcher has run yet, so the folder must be made here before the copy can go into it.
  std::filesystem::create_directories(w.install());
  std::filesystem::copy_file(World::kLauncher, exe);
  // The "new" launcher: the same program with a few bytes appended.
  std::string fresh = (w.dir() / "new-launcher").string();
  // Bytes after the end of an executable don't keep it from running, so the replacement still
  // works. It also still calls itself 1.2.0; 1.3.0 is only the version it is published under.
  WriteFile(fresh, ReadFile(World::kLauncher) + "build 1.3.0");
  w.Publish(w.MakeGame("1.0.0", {}), "1.0.0", {"--launcher", fresh, "--launcher-version", "1.3.0"});
  // The last argument runs the copy in the install folder, so the self-update replaces that file
  // and not the built launcher the other tests use.
  auto o = w.Launch({"-no-launch"}, {}, {}, exe);
  ASSERT_EQ(o.status, 0) << o.output;
  EXPECT_EQ(ReadFile(exe), ReadFile(fresh));
  // The replaced launcher is still there under .old when the first run ends; removing it falls to
  // the next start.
  EXPECT_EQ(access((exe + ".old").c_str(), F_OK), 0);
  auto msgs = Messages(w.Log());
  EXPECT_GE(Find(msgs, "launcher updated to 1.3.0 ("), 0) << w.Log();
  EXPECT_GE(Find(msgs, "Updating the launcher..."), 0);

  o = w.Launch({"-no-launch"}, {}, {}, exe);
  ASSERT_EQ(o.status, 0) << o.output;
  msgs = Messages(w.Log());
  // Searching from the "launcher updated to" line skips the first run's start message. The version
  // is 1.2.0 again because the new file is the same program.
  int start = Find(msgs, "launcher 1.2.0 start", Find(msgs, "launcher updated to"));
  ASSERT_GE(start, 0);
  EXPECT_EQ(msgs[start + 1], "removed vantorra-launcher.old");
  EXPECT_NE(access((exe + ".old").c_str(), F_OK), 0);
  // The replacement reports 1.2.0 while 1.3.0 is published, so a check resting on the program's
  // built-in version alone would update again at every start.
  EXPECT_EQ(Find(msgs, "Updating the launcher...", start), -1);
}

TEST(Launcher, ThroughAProxyFromTheEnvironment) {
  World w;
  auto proxy = support::Tinyproxy::Start();
  ASSERT_TRUE(proxy) << proxy.error().message();
  w.Publish(w.MakeGame("1.0.0", {{"a.pak", kPak}}), "1.0.0");
  auto r =
      support::RunProcess(w.LauncherArgs({"-no-launch"}, {}),
                          w.Env({"HTTPS_PROXY=" + (*proxy)->url()}), support::Streams::kMerged);
  ASSERT_EQ(r.status, 0) << r.output;
  // An HTTPS request through a proxy opens with CONNECT to the target's host and port. Seeing
  // nginx's port here proves that the run didn't go straight to the server, which it could also
  // reach.
  EXPECT_NE((*proxy)->Log().find("CONNECT 127.0.0.1:" + std::to_string(w.nginx().port())),
            std::string::npos)
      << (*proxy)->Log();
}

TEST(Launcher, BadCommandLineAndHelp) {
  // No World is needed: the command line is rejected before there is anything to install. Finding
  // -headless in the output shows that the list of flags is printed with the error.
  auto o = support::RunProcess({World::kLauncher, "-bogus"}, {}, support::Streams::kMerged);
  EXPECT_EQ(o.status, 2);
  EXPECT_NE(o.output.find("-headless"), std::string::npos);
  o = support::RunProcess({World::kLauncher, "-help"}, {}, support::Streams::kMerged);
  EXPECT_EQ(o.status, 0);
  EXPECT_NE(o.output.find("no window (log to stdout)"), std::string::npos);
}

// A second launcher on the same install folder (the lock is held here, as a
// running first launcher holds it) changes nothing and says why; once the
// holder is gone the next launcher updates as usual.
TEST(Launcher, SecondLauncherOnTheSameFolderTouchesNothing) {
  World w;
  w.Publish(w.MakeGame("1.0.0", {{"readme.txt", "hi"}}), "1.0.0");
  // The lock file's folder must exist before the lock can be taken, and no launcher has run to
  // create it.
  std::filesystem::create_directories(w.install() + "/launcher-data");
  auto lock = platform::TryLockInstall(w.install() + "/launcher-data/launcher.lock");
  // Two separate checks: that the attempt raised no error, and that it actually obtained the lock.
  ASSERT_TRUE(lock && *lock);
  auto o = w.Launch({"-no-launch"});
  EXPECT_EQ(o.status, 4) << o.output;
  EXPECT_NE(o.output.find("Another launcher is updating this game"), std::string::npos);
  EXPECT_TRUE(Contains(Messages(w.Log()), "another launcher is updating this game; stopping"));
  EXPECT_FALSE(std::filesystem::exists(w.install() + "/game"));
  EXPECT_FALSE(std::filesystem::exists(w.install() + "/launcher-data/state.json"));

  // Drops the lock but leaves its file in place, so the run below also shows that a leftover lock
  // file doesn't block anyone.
  lock->reset();
  o = w.Launch({"-no-launch"});
  ASSERT_EQ(o.status, 0) << o.output;
  EXPECT_EQ(ReadFile(w.install() + "/game/readme.txt"), "hi");
}

// Standard streams as desktops, service managers and shell pipelines hand
// them over: a pipe whose reader leaves after one line, and output or all
// three streams closed. The run completes each time, each log line is
// written once, and nothing lands in the lock file.
TEST(Launcher, ClosedOrBrokenStandardStreamsCostOnlyTheMirror) {
  // The first script exits with PIPESTATUS[0], the launcher's own status, since a pipeline
  // otherwise reports that of `head`. A launcher killed by SIGPIPE would show up as 141 (128 +
  // 13).
  struct Case {
    const char* name;
    const char* shell;  // runs "$0" "$@", the launcher and its flags
  } cases[] = {
      {"pipe closed by its reader", R"("$0" "$@" | head -n 1 >/dev/null; exit ${PIPESTATUS[0]})"},
      {"standard output closed", R"(exec "$0" "$@" >&-)"},
      {"all three closed", R"(exec "$0" "$@" <&- >&- 2>&-)"},
  };
  World w;
  std::map<std::string, std::string> files;
  for (int i = 0; i < 30; ++i)
    files["data/f" + std::to_string(i)] = std::string(5000, 'a' + i % 26);
  w.Publish(w.MakeGame("1.0.0", files), "1.0.0");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The log lives in the install folder too, so clearing it gives each case a full install and a
    // log of its own; otherwise "installed 1.0.0" would be missing or counted from an earlier
    // case.
    std::filesystem::remove_all(w.install());
    // PIPESTATUS needs bash, not plain sh. The first argument after the script becomes $0, so the
    // launcher's path has to come first in what is appended.
    std::vector<std::string> argv = {"/bin/bash", "-c", c.shell};
    for (auto& a : w.LauncherArgs({"-no-launch"}, {})) argv.push_back(a);
    auto o = support::RunProcess(argv, w.Env());
    EXPECT_EQ(o.status, 0) << o.output << o.errors;
    auto msgs = Messages(w.Log());
    ASSERT_FALSE(msgs.empty());
    EXPECT_EQ(msgs.back(), "not launching (--no-launch)");
    EXPECT_EQ(std::count(msgs.begin(), msgs.end(), "installed 1.0.0"), 1) << w.Log();
    // A newly opened file gets the lowest free descriptor. With the standard streams closed, the
    // lock file could become descriptor 1 or 2 and collect the log lines meant for the terminal.
    EXPECT_EQ(ReadFile(w.install() + "/launcher-data/launcher.lock"), "");
    EXPECT_EQ(ReadFile(w.install() + "/game/data/f3"), files["data/f3"]);
  }
}

}  // namespace
}  // namespace e2e

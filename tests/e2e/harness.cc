/*
 * Builds a private update service in one temporary folder and runs the real programs against it.
 * Constructing a World makes the CA and starts nginx on the server folder; publishing then fills
 * that folder through the publisher binary, and launching reads it back over nginx's URL into the
 * install folder. A game folder must be made before it is published, and published before a
 * launcher run can install it. The small tmpfs volume stands apart from this and needs root.
 */
#include "e2e/harness.h"

#include <unistd.h>

#include <filesystem>
#include <sstream>

#include "gtest/gtest.h"
#include "support/env.h"

namespace e2e {

support::ChildProcess Start(const std::vector<std::string>& argv,
                            const std::vector<std::string>& env) {
  return support::ChildProcess::Spawn(argv, "", env).value();
}

// Cuts the first 20 characters of each line: a 25-character line keeps its last 5, while one of 20
// or fewer is kept whole.
std::vector<std::string> Messages(const std::string& log) {
  std::vector<std::string> out;
  std::stringstream ss(log);
  std::string line;
  while (std::getline(ss, line)) out.push_back(line.size() > 20 ? line.substr(20) : line);
  return out;
}

// Throws on failure, since gtest's ASSERT macros can't be used in a constructor. The CA and the
// server folder must exist before nginx starts, as it is given both.
World::World(bool http2) {
  std::filesystem::create_directories(tmp_.path() / "ca");
  auto ca = support::TestCA::Create(tmp_.path() / "ca");
  if (!ca) throw std::runtime_error(ca.error().message());
  ca_ = *ca;
  std::filesystem::create_directories(server());
  auto n = support::Nginx::Start(server(), ca_, "", http2);
  if (!n) throw std::runtime_error(n.error().message());
  nginx_ = std::move(*n);
}

std::string World::MakeGame(const std::string& version,
                            const std::map<std::string, std::string>& extra) {
  std::string dir = (tmp_.path() / ("game-" + version)).string();
  // Starts from nothing, so a second call for the same version leaves no old files behind, but it
  // also replaces the folder the first call returned.
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir + "/bin");
  std::filesystem::copy_file(SAMPLE_GAME_BINARY, dir + "/bin/vantorra");
  WriteFile(dir + "/bin/version.txt", version + "\n");
  // Written last, so an extra file may replace bin/version.txt.
  for (const auto& [path, content] : extra) WriteFile(dir + "/" + path, content);
  return dir;
}

void World::Publish(const std::string& game, const std::string& version,
                    const std::vector<std::string>& extra, const std::string& key) {
  std::vector<std::string> argv = {
      PUBLISH_BINARY, "publish",      "--key",       key.empty() ? DEV_KEY : key,
      "--game",       game,           "--out",       server(),
      "--channel",    "main",         "--version",   version,
      "--launch",     "bin/vantorra", "--chunk-min", "4096",
      "--chunk-avg",  "16384",        "--chunk-max", "65536"};
  argv.insert(argv.end(), extra.begin(), extra.end());
  auto o = support::RunProcess(argv, {}, support::Streams::kMerged);
  // A failed ASSERT leaves only this method; the calling test is marked failed but runs on.
  ASSERT_EQ(o.status, 0) << o.output;
}

// The launcher accepts nginx's certificate through SSL_CERT_FILE. `extra` is added after the proxy
// variables are dropped, so a test can still set one itself.
std::vector<std::string> World::Env(const std::vector<std::string>& extra) const {
  auto env = support::WithoutProxies(
      {"SSL_CERT_FILE=" + ca_.ca_pem.string(), "SAMPLE_GAME_LOG=" + gameLog(),
       // A window's desktop entry lands here, never in the real home.
       "XDG_DATA_HOME=" + dataHome()});
  env.insert(env.end(), extra.begin(), extra.end());
  return env;
}

std::vector<std::string> World::LauncherArgs(const std::vector<std::string>& flags,
                                             const std::vector<std::string>& gameArgs,
                                             const std::string& exe) const {
  std::vector<std::string> argv = {exe,       "-headless", "-dir",
                                   install(), "-cdn",      nginx_->url() + "/"};
  argv.insert(argv.end(), flags.begin(), flags.end());
  // Added even without game arguments: the flag "-no-launch" alone gives "... -no-launch --".
  argv.push_back("--");
  argv.insert(argv.end(), gameArgs.begin(), gameArgs.end());
  return argv;
}

support::ProcessResult World::Launch(const std::vector<std::string>& flags,
                                     const std::vector<std::string>& gameArgs,
                                     const std::vector<std::string>& env, const std::string& exe) {
  return support::RunProcess(LauncherArgs(flags, gameArgs, exe), Env(env),
                             support::Streams::kMerged);
}

std::string World::Log() const { return ReadFile(install() + "/launcher-data/launcher.log"); }

base::Result<std::unique_ptr<SmallVolume>> SmallVolume::Mount(const std::string& at,
                                                              const std::string& size) {
  // Checked before the folder is made, so a run without root leaves nothing behind.
  if (::geteuid() != 0) return base::Fail(base::Error("mounting a tmpfs needs root"));
  std::filesystem::create_directories(at);
  auto r = support::RunProcess({"/usr/bin/mount", "-t", "tmpfs", "-o", "size=" + size, "tmpfs", at},
                               {}, support::Streams::kMerged);
  if (r.status != 0)
    return base::Fail(base::Errorf("this machine can't mount a tmpfs: {}", r.output));
  // The constructor is private, so std::make_unique can't call it.
  return std::unique_ptr<SmallVolume>(new SmallVolume(at));
}

// Unmounting fails while files on the volume are open, and that result is dropped. Destroy this
// before the folder that holds the mount point is removed.
SmallVolume::~SmallVolume() {
  (void)support::RunProcess({"/usr/bin/umount", at_}, {}, support::Streams::kMerged);
}

}  // namespace e2e

// End-to-end harness: the real launcher and publisher binaries against nginx
// over HTTPS with a CA made for the test, as a player and a publisher would
// run them.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/nginx.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "support/test_ca.h"

namespace e2e {

using support::ReadFile;
using support::WriteFile;

// Starts a program in the background with the environment `env` adds, its
// output discarded; stopped at destruction.
support::ChildProcess Start(const std::vector<std::string>& argv,
                            const std::vector<std::string>& env);

// A published update server served by nginx, and an install folder.
class World {
 public:
  // With `http2`, nginx offers HTTP/2 beside HTTP/1.1.
  explicit World(bool http2 = false);
  const std::filesystem::path& dir() const { return tmp_.path(); }
  std::string server() const { return (tmp_.path() / "server").string(); }
  std::string install() const { return (tmp_.path() / "install").string(); }
  // The user's data home of every launcher run (desktop entry, icons).
  std::string dataHome() const { return (tmp_.path() / "data-home").string(); }
  std::string gameLog() const { return (tmp_.path() / "game-log.txt").string(); }
  const support::Nginx& nginx() const { return *nginx_; }

  // A game folder for `version`: the sample game as bin/vantorra, its
  // version.txt, and the extra files given.
  std::string MakeGame(const std::string& version, const std::map<std::string, std::string>& extra);
  // Publishes a game folder with vantorra-publish and the development key.
  void Publish(const std::string& game, const std::string& version,
               const std::vector<std::string>& extra = {}, const std::string& key = "");
  // Runs the launcher headless against the server (extra flags first, then
  // `gameArgs` after "--").
  support::ProcessResult Launch(const std::vector<std::string>& flags = {},
                                const std::vector<std::string>& gameArgs = {},
                                const std::vector<std::string>& env = {},
                                const std::string& exe = kLauncher);
  std::vector<std::string> LauncherArgs(const std::vector<std::string>& flags,
                                        const std::vector<std::string>& gameArgs,
                                        const std::string& exe = kLauncher) const;
  std::vector<std::string> Env(const std::vector<std::string>& extra = {}) const;
  std::string Log() const;  // launcher-data/launcher.log

  static constexpr const char* kLauncher = LAUNCHER_BINARY;

 private:
  support::TempDir tmp_;
  support::TestCA ca_;
  std::unique_ptr<support::Nginx> nginx_;
};

// A tmpfs of `size` (as mount takes it, "4m") mounted on the folder `at`
// (made if missing) until destroyed. Only root may mount: the error says
// why it couldn't, for a test to skip with.
class SmallVolume {
 public:
  static base::Result<std::unique_ptr<SmallVolume>> Mount(const std::string& at,
                                                          const std::string& size);
  ~SmallVolume();

 private:
  explicit SmallVolume(std::string at) : at_(std::move(at)) {}
  std::string at_;
};

// Lines of the log without their time stamps.
std::vector<std::string> Messages(const std::string& log);

}  // namespace e2e

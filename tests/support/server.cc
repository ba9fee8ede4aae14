/*
 * Brings a server up on a free port, with a new port and a rewritten configuration for each
 * attempt.
 */
#include "support/server.h"

#include "support/files.h"

namespace support {

base::Result<int> Server::Start(const std::string& name, const std::string& configFile,
                                const std::function<std::string(int port)>& config,
                                const std::vector<std::string>& argv,
                                const std::vector<std::string>& logs) {
  std::string lastError;
  for (int attempt = 0; attempt < 5; ++attempt) {
    auto port = FreePort();
    // Only a failed wait is retried. With 10 s for each of five attempts, giving up can take over
    // 50 s.
    if (!port) return base::Fail(std::move(port.error()));
    WriteFile(dir() / configFile, config(*port));
    auto child = ChildProcess::Spawn(argv, dir() / "output.log");
    if (!child) return base::Fail(std::move(child.error()));
    auto ready = WaitForPort(*port, *child, std::chrono::seconds(10));
    if (ready) {
      // Only a child that listens is kept; otherwise `child` is stopped at the end of this round,
      // before the next attempt.
      process_.emplace(std::move(*child));
      port_ = *port;
      return port_;
    }
    lastError = ready.error().message();
  }
  std::string output = ReadFile(dir() / "output.log");
  for (const auto& log : logs) output += ReadFile(dir() / log);
  return base::Fail(base::Errorf("{}: {}\n{}", name, lastError, output));
}

}  // namespace support

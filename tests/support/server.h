// A server program that tests talk to on 127.0.0.1, in a folder of its own
// (configuration, logs, its output in output.log) removed after it stops.
// Stopped at destruction. One thread at a time.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace support {

class Server {
 public:
  // Writes `config(port)` to `configFile` in dir() for a free port, starts
  // `argv` and waits until it listens. A port found free may be taken before
  // the server binds it, so a few ports are tried. The error carries the
  // server's output and the `logs` named (files in dir()). Returns the port.
  base::Result<int> Start(const std::string& name, const std::string& configFile,
                          const std::function<std::string(int port)>& config,
                          const std::vector<std::string>& argv,
                          const std::vector<std::string>& logs);

  const std::filesystem::path& dir() const { return dir_.path(); }
  int port() const { return port_; }

 private:
  TempDir dir_;
  std::optional<ChildProcess> process_;
  int port_ = 0;
};

}  // namespace support

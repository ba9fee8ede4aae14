// Debian's tinyproxy (/usr/bin/tinyproxy) as a forward proxy on 127.0.0.1,
// allowing CONNECT to any port, run in the foreground as a child process with
// its configuration and log in a folder of its own. Its log shows each request
// it handled (e.g. "CONNECT 127.0.0.1:8443"). Stopped at destruction. Works as
// root and as a normal user. Not for concurrent use from several threads.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "base/error.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace support {

class Tinyproxy {
 public:
  static base::Result<std::unique_ptr<Tinyproxy>> Start();
  ~Tinyproxy() = default;

  int port() const { return port_; }
  // "http://127.0.0.1:<port>", the form proxy variables take.
  std::string url() const;
  // The proxy's log so far.
  std::string Log() const;

 private:
  Tinyproxy() = default;
  TempDir dir_;
  std::optional<ChildProcess> process_;
  int port_ = 0;
};

}  // namespace support

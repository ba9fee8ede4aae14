// Debian's tinyproxy (/usr/bin/tinyproxy) as a forward proxy on 127.0.0.1,
// allowing CONNECT to any port, run in the foreground as a child process with
// its configuration and log in a folder of its own. Its log shows each request
// it handled (e.g. "CONNECT 127.0.0.1:8443"). Stopped at destruction. Works as
// root and as a normal user. Not for concurrent use from several threads.
#pragma once

#include <memory>
#include <string>

#include "base/error.h"
#include "support/server.h"

namespace support {

class Tinyproxy {
 public:
  // `basicAuth`, when given ("user password"), is asked of every client.
  static base::Result<std::unique_ptr<Tinyproxy>> Start(const std::string& basicAuth = "");
  ~Tinyproxy() = default;

  int port() const { return server_.port(); }
  // "http://127.0.0.1:<port>", the form proxy variables take.
  std::string url() const;
  // The proxy's log so far.
  std::string Log() const;

 private:
  Tinyproxy() = default;
  Server server_;
};

}  // namespace support

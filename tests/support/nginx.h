// Debian's nginx (/usr/sbin/nginx) serving a folder read-only over HTTPS on
// 127.0.0.1, with the server certificate of a TestCA, as a child process with
// its own configuration, logs and temporary files in a folder of its own.
// Works as root and as a normal user. Stopped at destruction. Not for
// concurrent use from several threads.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "support/server.h"
#include "support/test_ca.h"

namespace support {

class Nginx {
 public:
  // One access-log line.
  struct Entry {
    std::string target;  // path and query as requested
    int status = 0;
    uint64_t connection = 0;           // serial number of the connection
    uint64_t connection_requests = 0;  // 1 for its first request, 2 for the next...
    std::string protocol;              // "HTTP/1.1", "HTTP/2.0"
  };

  // `extra` goes into the server block as it is, e.g.
  // "location = /r { return 302 http://127.0.0.1:1/; }".
  // With `http2`, HTTP/2 is offered beside HTTP/1.1 (ALPN).
  static base::Result<std::unique_ptr<Nginx>> Start(const std::filesystem::path& root,
                                                    const TestCA& ca, const std::string& extra = "",
                                                    bool http2 = false);
  ~Nginx() = default;

  int port() const { return server_.port(); }
  // "https://127.0.0.1:<port>"
  std::string url() const;
  // The access log so far, waiting up to 5 s for at least `atLeast` lines
  // (nginx writes a line just after the response has gone out).
  std::vector<Entry> Log(size_t atLeast = 0) const;

 private:
  Nginx() = default;
  Server server_;
};

}  // namespace support

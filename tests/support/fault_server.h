// An in-process plain-HTTP server on 127.0.0.1 that serves the files of a
// folder and misbehaves on request, per path: a status, a late or missing
// response head, a body cut short, a body other than the file, failures
// before the file arrives. It records every request. Scripting and reading
// the record are safe from any thread while requests are served.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"

namespace support {

class FaultServer {
 public:
  // How to answer one path. The default serves the file (404 if missing);
  // {.status = 500} fails every time.
  struct Fault {
    int status = 200;
    std::optional<std::string> body{};  // sent instead of the file
    std::vector<std::pair<std::string, std::string>> headers{};
    std::chrono::milliseconds head_delay{0};  // wait this long before answering
    bool hang = false;                        // never answer (until the server stops)
    std::optional<size_t> cut_after{};        // announce the whole body, send this much, close
    int fail_first = 0;                       // the first N requests get a bare 500
  };

  struct Request {
    std::string target;                                        // path and query
    std::vector<std::pair<std::string, std::string>> headers;  // as sent
    int remote_port = 0;                                       // tells connections apart
  };

  static base::Result<std::unique_ptr<FaultServer>> Start(const std::filesystem::path& root);
  // Releases hanging answers and stops serving.
  ~FaultServer();

  int port() const;
  // "http://127.0.0.1:<port>"
  std::string url() const;

  // Applies to requests for `path` (without query) from now on.
  void Script(const std::string& path, Fault fault);
  std::vector<Request> Requests() const;
  // The most requests that were being answered at one time.
  int PeakInFlight() const;

  struct State;

 private:
  FaultServer() = default;
  std::unique_ptr<State> s_;
};

}  // namespace support

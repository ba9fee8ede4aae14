#include "support/nginx.h"

#include <fmt/format.h>

#include <fstream>
#include <sstream>
#include <thread>

namespace support {

namespace {

constexpr const char* kBinary = "/usr/sbin/nginx";

// Single process, no daemon, every path inside `dir`: runs unprivileged as
// well as root, and never touches the system's nginx.
std::string Config(const std::filesystem::path& dir, int port, const std::filesystem::path& root,
                   const TestCA& ca, const std::string& extra) {
  std::string d = dir.string();
  return fmt::format(
      R"(daemon off;
master_process off;
worker_processes 1;
pid {d}/nginx.pid;
error_log {d}/error.log info;
events {{ worker_connections 512; }}
http {{
  log_format test '$connection $connection_requests $status $request_uri';
  access_log {d}/access.log test;
  client_body_temp_path {d}/client_body;
  proxy_temp_path {d}/proxy;
  fastcgi_temp_path {d}/fastcgi;
  uwsgi_temp_path {d}/uwsgi;
  scgi_temp_path {d}/scgi;
  default_type application/octet-stream;
  keepalive_requests 100000;
  keepalive_timeout 60s;
  server {{
    listen 127.0.0.1:{port} ssl;
    ssl_certificate {cert};
    ssl_certificate_key {key};
    root {root};
    location / {{ limit_except GET {{ deny all; }} }}
    {extra}
  }}
}}
)",
      fmt::arg("d", d), fmt::arg("port", port), fmt::arg("cert", ca.server_pem.string()),
      fmt::arg("key", ca.server_key.string()), fmt::arg("root", root.string()),
      fmt::arg("extra", extra));
}

}  // namespace

base::Result<std::unique_ptr<Nginx>> Nginx::Start(const std::filesystem::path& root,
                                                  const TestCA& ca, const std::string& extra) {
  std::unique_ptr<Nginx> n(new Nginx());
  const auto& dir = n->dir_.path();
  std::string last_error;
  // A port found free may be taken before nginx binds it: try a few.
  for (int attempt = 0; attempt < 5; ++attempt) {
    auto port = FreePort();
    if (!port) return base::Fail(std::move(port.error()));
    {
      std::ofstream conf(dir / "nginx.conf", std::ios::trunc);
      conf << Config(dir, *port, root, ca, extra);
      if (!conf) return base::Fail(base::Error("nginx: can't write its configuration"));
    }
    auto child =
        ChildProcess::Spawn({kBinary, "-p", dir.string(), "-c", (dir / "nginx.conf").string(), "-e",
                             (dir / "error.log").string()},
                            dir / "output.log");
    if (!child) return base::Fail(std::move(child.error()));
    auto ready = WaitForPort(*port, *child, std::chrono::seconds(10));
    if (ready) {
      n->process_ = std::move(*child);
      n->port_ = *port;
      return n;
    }
    last_error = ready.error().message();
  }
  return base::Fail(base::Errorf("nginx: {}\n{}{}", last_error, ReadText(dir / "output.log"),
                                 ReadText(dir / "error.log")));
}

std::string Nginx::url() const { return fmt::format("https://127.0.0.1:{}", port_); }

std::vector<Nginx::Entry> Nginx::Log(size_t at_least) const {
  auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  for (;;) {
    std::vector<Entry> entries;
    std::istringstream in(ReadText(dir_.path() / "access.log"));
    std::string line;
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      Entry e;
      if (fields >> e.connection >> e.connection_requests >> e.status >> e.target) {
        entries.push_back(std::move(e));
      }
    }
    if (entries.size() >= at_least || std::chrono::steady_clock::now() >= give_up) return entries;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace support

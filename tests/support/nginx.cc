/*
 * Renders an nginx configuration for one test, starts the server with it and reads the access log
 * back as records. Start gives Server a callback instead of finished text, because the port is
 * known only when Server tries one. Log parses the fields in the order that log_format in Config
 * writes them, so the two must change together.
 */
#include "support/nginx.h"

#include <fmt/format.h>

#include <sstream>
#include <thread>

#include "support/files.h"

namespace support {

namespace {

constexpr const char* kBinary = "/usr/sbin/nginx";

// Single process, no daemon, every path inside `dir`: runs unprivileged as
// well as root, and never touches the system's nginx.
std::string Config(const std::filesystem::path& dir, int port, const std::filesystem::path& root,
                   const TestCA& ca, const std::string& extra, bool http2) {
  std::string d = dir.string();
  // Doubled braces come out single in nginx's file. `extra` is inserted as an argument, so its own
  // braces stay as they are.
  return fmt::format(
      R"(daemon off;
master_process off;
worker_processes 1;
pid {d}/nginx.pid;
error_log {d}/error.log info;
events {{ worker_connections 512; }}
http {{
  log_format test '$connection $connection_requests $status $request_uri $server_protocol';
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
    listen 127.0.0.1:{port} ssl{h2};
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
      fmt::arg("extra", extra), fmt::arg("h2", http2 ? " http2" : ""));
}

}  // namespace

base::Result<std::unique_ptr<Nginx>> Nginx::Start(const std::filesystem::path& root,
                                                  const TestCA& ca, const std::string& extra,
                                                  bool http2) {
  std::unique_ptr<Nginx> n(new Nginx());
  const auto& dir = n->server_.dir();
  // -e matters before the configuration is read: without it nginx first opens its built-in error
  // log path, which a normal user may not be able to write.
  auto started = n->server_.Start(
      "nginx", "nginx.conf", [&](int port) { return Config(dir, port, root, ca, extra, http2); },
      {kBinary, "-p", dir.string(), "-c", (dir / "nginx.conf").string(), "-e",
       (dir / "error.log").string()},
      {"error.log"});
  if (!started) return base::Fail(std::move(started.error()));
  return n;
}

std::string Nginx::url() const { return fmt::format("https://127.0.0.1:{}", server_.port()); }

std::vector<Nginx::Entry> Nginx::Log(size_t atLeast) const {
  auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  for (;;) {
    // Each pass rereads the whole file into a fresh list, so no entry is counted twice.
    std::vector<Entry> entries;
    std::istringstream in(ReadFile(server_.dir() / "access.log"));
    std::string line;
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      Entry e;
      // "7 2 200 /a HTTP/1.1" becomes connection 7, its second request, status 200. A line lacking
      // a field is skipped.
      if (fields >> e.connection >> e.connection_requests >> e.status >> e.target >> e.protocol) {
        entries.push_back(std::move(e));
      }
    }
    // Running out of time is not an error: the caller gets fewer entries than asked for. With
    // `atLeast` 0 the first pass returns.
    if (entries.size() >= atLeast || std::chrono::steady_clock::now() >= giveUp) return entries;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace support

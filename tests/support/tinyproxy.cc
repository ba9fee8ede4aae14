/*
 * Turns a port, a folder and an optional login into a tinyproxy configuration, has the Server
 * member start the proxy with it, and later takes the URL and the log from that same member's port
 * and folder.
 */
#include "support/tinyproxy.h"

#include <fmt/format.h>

#include "support/files.h"

namespace support {

namespace {

constexpr const char* kBinary = "/usr/bin/tinyproxy";

// No ConnectPort line: CONNECT is allowed to every port. No User line: it
// runs as whoever starts it.
std::string Config(const std::filesystem::path& dir, int port, const std::string& basicAuth) {
  // With "user password" the last line becomes "BasicAuth user password"; an empty basicAuth
  // leaves the directive out, and no login is asked for.
  return fmt::format(R"(Port {port}
Listen 127.0.0.1
Timeout 60
LogFile "{d}/tinyproxy.log"
LogLevel Info
PidFile "{d}/tinyproxy.pid"
MaxClients 64
Allow 127.0.0.1
ViaProxyName "tinyproxy"
{auth})",
                     fmt::arg("port", port), fmt::arg("d", dir.string()),
                     fmt::arg("auth", basicAuth.empty() ? "" : "BasicAuth " + basicAuth + "\n"));
}

}  // namespace

base::Result<std::unique_ptr<Tinyproxy>> Tinyproxy::Start(const std::string& basicAuth) {
  std::unique_ptr<Tinyproxy> t(new Tinyproxy());
  const auto& dir = t->server_.dir();
  // The port is known only inside this call, so the configuration comes from a callback. The file
  // name here and the path after -c must stay the same.
  auto started = t->server_.Start(
      "tinyproxy", "tinyproxy.conf", [&](int port) { return Config(dir, port, basicAuth); },
      {kBinary, "-d", "-c", (dir / "tinyproxy.conf").string()}, {"tinyproxy.log"});
  if (!started) return base::Fail(std::move(started.error()));
  return t;
}

std::string Tinyproxy::url() const { return fmt::format("http://127.0.0.1:{}", server_.port()); }

std::string Tinyproxy::Log() const { return ReadFile(server_.dir() / "tinyproxy.log"); }

}  // namespace support

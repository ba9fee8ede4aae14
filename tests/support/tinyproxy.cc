#include "support/tinyproxy.h"

#include <fmt/format.h>

#include <fstream>

namespace support {

namespace {

constexpr const char* kBinary = "/usr/bin/tinyproxy";

// No ConnectPort line: CONNECT is allowed to every port. No User line: it
// runs as whoever starts it.
std::string Config(const std::filesystem::path& dir, int port) {
  return fmt::format(R"(Port {port}
Listen 127.0.0.1
Timeout 60
LogFile "{d}/tinyproxy.log"
LogLevel Info
PidFile "{d}/tinyproxy.pid"
MaxClients 64
Allow 127.0.0.1
ViaProxyName "tinyproxy"
)",
                     fmt::arg("port", port), fmt::arg("d", dir.string()));
}

}  // namespace

base::Result<std::unique_ptr<Tinyproxy>> Tinyproxy::Start() {
  std::unique_ptr<Tinyproxy> t(new Tinyproxy());
  const auto& dir = t->dir_.path();
  std::string last_error;
  for (int attempt = 0; attempt < 5; ++attempt) {
    auto port = FreePort();
    if (!port) return base::Fail(std::move(port.error()));
    {
      std::ofstream conf(dir / "tinyproxy.conf", std::ios::trunc);
      conf << Config(dir, *port);
      if (!conf) return base::Fail(base::Error("tinyproxy: can't write its configuration"));
    }
    auto child = ChildProcess::Spawn({kBinary, "-d", "-c", (dir / "tinyproxy.conf").string()},
                                     dir / "output.log");
    if (!child) return base::Fail(std::move(child.error()));
    auto ready = WaitForPort(*port, *child, std::chrono::seconds(10));
    if (ready) {
      t->process_ = std::move(*child);
      t->port_ = *port;
      return t;
    }
    last_error = ready.error().message();
  }
  return base::Fail(base::Errorf("tinyproxy: {}\n{}{}", last_error, ReadText(dir / "output.log"),
                                 ReadText(dir / "tinyproxy.log")));
}

std::string Tinyproxy::url() const { return fmt::format("http://127.0.0.1:{}", port_); }

std::string Tinyproxy::Log() const { return ReadText(dir_.path() / "tinyproxy.log"); }

}  // namespace support

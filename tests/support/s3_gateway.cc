#include "support/s3_gateway.h"

#include <fmt/format.h>

#include <fstream>
#include <random>

#include "support/files.h"

namespace support {
namespace {

// Authentication between the daemons is off: nothing but the test reaches
// 127.0.0.1, and S3 requests are still signed and checked by the gateway.
std::string Config(const std::filesystem::path& d, const std::string& fsid, int monPort, int port) {
  return fmt::format(R"([global]
fsid = {fsid}
mon host = v1:127.0.0.1:{mon}
public addr = 127.0.0.1
ms bind msgr2 = false
auth cluster required = none
auth service required = none
auth client required = none
auth allow insecure global id reclaim = true
mon allow pool size one = true
mon warn on pool no redundancy = false
mon data avail crit = 1
mon data avail warn = 2
osd pool default size = 1
osd pool default min size = 1
osd pool default pg num = 8
osd pool default pgp num = 8
osd pool default pg autoscale mode = off
osd crush chooseleaf type = 0
osd objectstore = memstore
memstore device bytes = 1073741824
run dir = {d}/run
admin socket = {d}/run/$name.asok
log file = {d}/log/$name.log
pid file = {d}/run/$name.pid
keyring = {d}/keyring
[mon.a]
mon data = {d}/mon
[osd.0]
osd data = {d}/osd0
[client.rgw]
rgw frontends = beast endpoint=127.0.0.1:{port}
rgw data = {d}/rgw
rgw enable usage log = false
)",
                     fmt::arg("fsid", fsid), fmt::arg("mon", monPort), fmt::arg("port", port),
                     fmt::arg("d", d.string()));
}

// A daemon under timeout(1): should the test program die without stopping
// it, it still ends once the longest test run is over. A stop reaches the
// daemon through timeout, which hands the signal on.
std::vector<std::string> Bounded(std::vector<std::string> argv) {
  argv.insert(argv.begin(), {"/usr/bin/timeout", "--kill-after=10", "900"});
  return argv;
}

std::string NewFsid() {
  std::random_device r;
  return fmt::format("{:08x}-{:04x}-4{:03x}-8{:03x}-{:08x}{:04x}", r(), r() & 0xffff, r() & 0xfff,
                     r() & 0xfff, r(), r() & 0xffff);
}

}  // namespace

base::Result<std::unique_ptr<S3Gateway>> S3Gateway::Start() {
  std::unique_ptr<S3Gateway> g(new S3Gateway());
  if (auto s = g->Up(); !s) {
    return base::Fail(base::Errorf("{}\n{}", s.error().message(), g->Logs()));
  }
  return g;
}

S3Gateway::~S3Gateway() {
  // The gateway, then the OSD it writes to, then the monitor.
  if (rgw_) rgw_->Stop();
  if (osd_) osd_->Stop();
  if (mon_) mon_->Stop();
}

std::string S3Gateway::endpoint() const { return fmt::format("http://127.0.0.1:{}", port_); }

base::Status S3Gateway::Run(const std::string& step, const std::vector<std::string>& argv) {
  auto r = RunProcess(argv, {}, Streams::kMerged, std::chrono::seconds(60));
  if (r.status != 0) {
    return base::Fail(base::Errorf("s3 gateway: {} failed ({}): {}", step, r.status, r.output));
  }
  return {};
}

base::Status S3Gateway::Up() {
  const auto& d = dir_.path();
  for (const char* sub : {"mon", "osd0", "run", "log", "rgw"}) {
    std::filesystem::create_directories(d / sub);
  }
  auto monPort = FreePort();
  auto port = FreePort();
  if (!monPort || !port) return base::Fail(base::Error("s3 gateway: no free port"));
  monPort_ = *monPort;
  port_ = *port;
  const std::string fsid = NewFsid();
  const std::string conf = (d / "ceph.conf").string();
  WriteFile(conf, Config(d, fsid, monPort_, port_));
  // The monitor needs a keyring of its own even with authentication off.
  if (auto s =
          Run("keyring", {"/usr/bin/ceph-authtool", "--create-keyring", (d / "keyring").string(),
                          "--gen-key", "-n", "mon.", "--cap", "mon", "allow *"});
      !s) {
    return s;
  }
  // --addv with v1: a plain --add of a port other than 6789 makes a v2-only
  // address, which the v1 clients here never reach.
  if (auto s = Run("monmap", {"/usr/bin/monmaptool", "--create", "--addv", "a",
                              fmt::format("[v1:127.0.0.1:{}]", monPort_), "--fsid", fsid,
                              (d / "monmap").string()});
      !s) {
    return s;
  }
  if (auto s = Run("monitor mkfs", {"/usr/bin/ceph-mon", "-c", conf, "--mkfs", "-i", "a",
                                    "--monmap", (d / "monmap").string()});
      !s) {
    return s;
  }
  auto mon = ChildProcess::Spawn(Bounded({"/usr/bin/ceph-mon", "-c", conf, "-i", "a", "-f"}),
                                 d / "log/mon.out");
  if (!mon) return base::Fail(mon.error());
  mon_ = std::move(*mon);
  if (auto s = WaitForPort(monPort_, *mon_, std::chrono::seconds(30)); !s) return s;
  // The OSD's own id is given to both sides, or it boots with one the
  // monitor doesn't know and stays down.
  const std::string osdUuid = NewFsid();
  if (auto s = Run("osd create", {"/usr/bin/ceph", "-c", conf, "--connect-timeout", "30", "osd",
                                  "create", osdUuid, "0"});
      !s) {
    return s;
  }
  if (auto s = Run("osd mkfs",
                   {"/usr/bin/ceph-osd", "-c", conf, "-i", "0", "--mkfs", "--osd-uuid", osdUuid});
      !s) {
    return s;
  }
  auto osd = ChildProcess::Spawn(Bounded({"/usr/bin/ceph-osd", "-c", conf, "-i", "0", "-f"}),
                                 d / "log/osd.out");
  if (!osd) return base::Fail(osd.error());
  osd_ = std::move(*osd);
  // The gateway makes its pools at start, waiting for the OSD as needed.
  auto rgw = ChildProcess::Spawn(
      Bounded({"/usr/bin/radosgw", "-c", conf, "-n", "client.rgw", "-f"}), d / "log/rgw.out");
  if (!rgw) return base::Fail(rgw.error());
  rgw_ = std::move(*rgw);
  if (auto s = WaitForPort(port_, *rgw_, std::chrono::seconds(120)); !s) return s;
  return Run("user", {"/usr/bin/radosgw-admin", "-c", conf, "user", "create", "--uid=vantorra",
                      "--display-name=vantorra", std::string("--access-key=") + kAccessKey,
                      std::string("--secret=") + kSecretKey});
}

std::string S3Gateway::Logs() const {
  std::string out;
  for (const char* name : {"mon.out", "osd.out", "rgw.out", "client.rgw.log"}) {
    std::string text = ReadFile(dir_.path() / "log" / name);
    if (text.size() > 4000) text = text.substr(text.size() - 4000);
    out += fmt::format("--- {}\n{}", name, text);
  }
  return out;
}

}  // namespace support

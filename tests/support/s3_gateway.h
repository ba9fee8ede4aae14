// Ceph's object gateway (Debian's radosgw) as the S3 store of a test: a
// one-node cluster of one monitor and one OSD on the in-memory object store,
// with the gateway in front, all on 127.0.0.1, in a folder of its own with
// one user whose keys are below. Brought up in 10 to 20 seconds, so a test
// program starts one and shares it. The three daemons are stopped by their
// process ids at destruction, the gateway first; a program that dies first
// leaves them for 15 minutes at most. One thread at a time.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "base/error.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace support {

class S3Gateway {
 public:
  static constexpr const char* kAccessKey = "VANTORRATESTKEY";
  static constexpr const char* kSecretKey = "vantorra-test-secret-of-the-gateway";
  static constexpr const char* kRegion = "us-east-1";

  // The error carries the failing step and the logs of the daemons.
  static base::Result<std::unique_ptr<S3Gateway>> Start();
  ~S3Gateway();

  // "http://127.0.0.1:<port>": the S3 endpoint, and with "/<bucket>/" the
  // base URL a launcher reads a public bucket from.
  std::string endpoint() const;

 private:
  S3Gateway() = default;
  base::Status Up();
  base::Status Run(const std::string& step, const std::vector<std::string>& argv);
  std::string Logs() const;

  TempDir dir_;
  int monPort_ = 0;
  int port_ = 0;
  std::optional<ChildProcess> mon_, osd_, rgw_;
};

}  // namespace support

// A certificate authority made for one test, and a server certificate it
// signs for 127.0.0.1 and localhost, written as PEM files into a folder.
// Clients trust it through SSL_CERT_FILE=<ca_pem>. Any thread.
#pragma once

#include <filesystem>

#include "base/error.h"

namespace support {

struct TestCA {
  std::filesystem::path ca_pem;      // the CA certificate
  std::filesystem::path server_pem;  // the server certificate
  std::filesystem::path server_key;  // its private key

  // Makes fresh P-256 keys and certificates valid from an hour ago for 30 days.
  static base::Result<TestCA> Create(const std::filesystem::path& dir);
};

}  // namespace support

// Pure Ed25519 (RFC 8032: no pre-hashing, no context) through OpenSSL.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace base {

// True only for a 64-byte signature of `message` that verifies under the
// 32-byte `publicKey`. Malformed keys and signatures verify as false.
bool Ed25519Verify(std::string_view publicKey, std::string_view message, std::string_view sig);

// A private signing key, as the publisher's tool keeps it (PKCS#8 PEM).
class Ed25519Key {
 public:
  static Result<Ed25519Key> Generate();
  static Result<Ed25519Key> FromPem(std::string_view pem);
  std::string Pem() const;
  std::string PublicKey() const;                     // 32 raw bytes
  std::string Sign(std::string_view message) const;  // 64 raw bytes

 private:
  std::string seed_;  // the 32-byte private seed
};

}  // namespace base

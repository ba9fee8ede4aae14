// SHA-256, one-shot and streaming, through OpenSSL (SHA-NI where the CPU has it).
#pragma once

#include <openssl/evp.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace base {

using Digest = std::array<uint8_t, 32>;

// Streaming hasher. Not thread-safe; one per stream.
class Sha256 {
 public:
  Sha256();
  Sha256(Sha256&&) noexcept = default;
  Sha256& operator=(Sha256&&) noexcept = default;
  void Update(const void* data, size_t n);
  void Update(std::string_view s) { Update(s.data(), s.size()); }
  Digest Finish();
  std::string FinishHex();

 private:
  struct Free {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
  };
  std::unique_ptr<EVP_MD_CTX, Free> ctx_;
};

Digest Sha256Of(std::string_view data);
// 64 lower-case hex digits.
std::string HexOf(const Digest& d);
std::string Sha256HexOf(std::string_view data);

}  // namespace base

/*
 * Computes SHA-256 through OpenSSL, from a context fed piece by piece or in a single call, and
 * spells digests as hex.
 */
#include "base/sha256.h"

#include <openssl/sha.h>

namespace base {

Sha256::Sha256() : ctx_(EVP_MD_CTX_new()) { EVP_DigestInit_ex(ctx_.get(), EVP_sha256(), nullptr); }

void Sha256::Update(const void* data, size_t n) { EVP_DigestUpdate(ctx_.get(), data, n); }

Digest Sha256::Finish() {
  Digest d{};
  unsigned int len = 0;
  // Finalising ends the calculation, and only the constructor starts one, so an object yields one
  // digest and takes no Update afterwards. FinishHex ends it in the same way.
  EVP_DigestFinal_ex(ctx_.get(), d.data(), &len);
  return d;
}

std::string Sha256::FinishHex() { return HexOf(Finish()); }

Digest Sha256Of(std::string_view data) {
  Digest d{};
  // The one-shot call avoids a context allocation per chunk.
  SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), d.data());
  return d;
}

std::string HexOf(const Digest& d) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out(64, '0');
  for (size_t i = 0; i < d.size(); ++i) {
    // The high half of the byte comes first: 0xAF becomes "af".
    out[2 * i] = kHex[d[i] >> 4];
    out[2 * i + 1] = kHex[d[i] & 15];
  }
  return out;
}

std::string Sha256HexOf(std::string_view data) { return HexOf(Sha256Of(data)); }

}  // namespace base

/*
 * Checks and makes Ed25519 signatures through OpenSSL. A signing key is kept just as its 32-byte
 * seed; the PEM text, public key and signature are derived from it through a fresh OpenSSL key per
 * call, so copies and calls share no OpenSSL object. Unique pointers own the OpenSSL objects and
 * free them on early returns too.
 */
#include "base/ed25519.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <memory>

namespace base {
namespace {

struct PkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
struct BioFree {
  void operator()(BIO* b) const { BIO_free(b); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

const unsigned char* U(std::string_view s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

// The seed must be 32 bytes, as OpenSSL returns null for another length; Generate and FromPem
// check this before they fill seed_.
Pkey PrivateFromSeed(std::string_view seed) {
  return Pkey(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, U(seed), seed.size()));
}

}  // namespace

bool Ed25519Verify(std::string_view publicKey, std::string_view message, std::string_view sig) {
  if (publicKey.size() != 32 || sig.size() != 64) return false;
  Pkey key(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, U(publicKey), publicKey.size()));
  if (!key) return false;
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  // The digest argument stays null because Ed25519 does its own hashing; OpenSSL refuses a named
  // digest here.
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1)
    return false;
  // The whole message goes in one call, with no streaming. A mismatch gives 0 and other errors may
  // give a negative value, so only a comparison with 1 counts as success.
  return EVP_DigestVerify(ctx.get(), U(sig), sig.size(), U(message), message.size()) == 1;
}

Result<Ed25519Key> Ed25519Key::Generate() {
  EVP_PKEY* raw = nullptr;
  std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(
      EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr), EVP_PKEY_CTX_free);
  if (!ctx || EVP_PKEY_keygen_init(ctx.get()) != 1 || EVP_PKEY_keygen(ctx.get(), &raw) != 1) {
    return Fail(Error("can't generate an Ed25519 key"));
  }
  // Takes ownership of the key that keygen stored in `raw`.
  Pkey key(raw);
  std::string seed(32, '\0');
  size_t len = seed.size();
  // `len` goes in as the buffer's capacity and comes back as the number of bytes written, hence
  // the second test.
  if (EVP_PKEY_get_raw_private_key(key.get(), reinterpret_cast<unsigned char*>(seed.data()),
                                   &len) != 1 ||
      len != 32) {
    return Fail(Error("can't read the generated key"));
  }
  Ed25519Key k;
  k.seed_ = std::move(seed);
  return k;
}

Result<Ed25519Key> Ed25519Key::FromPem(std::string_view pem) {
  // The BIO reads the caller's bytes in place, so `pem` must stay valid until parsing is over.
  std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  // No password callback: an encrypted key fails here instead of prompting on the terminal.
  auto noPassword = [](char*, int, int, void*) { return 0; };
  Pkey key(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, noPassword, nullptr) : nullptr);
  // A well-formed key of another type, such as RSA, parses without error and is turned away here,
  // before its raw bytes are asked for.
  if (!key || EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_ED25519) {
    return Fail(Error("not an Ed25519 private key in PEM form"));
  }
  std::string seed(32, '\0');
  size_t len = seed.size();
  if (EVP_PKEY_get_raw_private_key(key.get(), reinterpret_cast<unsigned char*>(seed.data()),
                                   &len) != 1 ||
      len != 32) {
    return Fail(Error("not an Ed25519 private key in PEM form"));
  }
  Ed25519Key k;
  k.seed_ = std::move(seed);
  return k;
}

std::string Ed25519Key::Pem() const {
  Pkey key = PrivateFromSeed(seed_);
  std::unique_ptr<BIO, BioFree> bio(BIO_new(BIO_s_mem()));
  // With no cipher given, the key is written unencrypted, the form FromPem can read back without a
  // password.
  PEM_write_bio_PrivateKey(bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr);
  char* data = nullptr;
  // `data` points into the BIO's own memory, so the text is copied out before the BIO is freed on
  // return.
  long n = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<size_t>(n));
}

std::string Ed25519Key::PublicKey() const {
  Pkey key = PrivateFromSeed(seed_);
  std::string pub(32, '\0');
  size_t len = pub.size();
  EVP_PKEY_get_raw_public_key(key.get(), reinterpret_cast<unsigned char*>(pub.data()), &len);
  return pub;
}

std::string Ed25519Key::Sign(std::string_view message) const {
  Pkey key = PrivateFromSeed(seed_);
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  std::string sig(64, '\0');
  size_t len = sig.size();
  // Signing is deterministic: the same seed and message give the same 64 bytes.
  EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get());
  EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(sig.data()), &len, U(message),
                 message.size());
  return sig;
}

}  // namespace base

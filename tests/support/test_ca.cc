/*
 * Makes P-256 keys for a CA and a server, signs both certificates with the CA's key, and writes
 * the certificates and the server's key as PEM. The CA certificate has to come first, because the
 * server's takes its issuer name and authority key identifier from it. The CA's private key is
 * never written and goes when Create returns, so nothing more can be signed by that CA. OpenSSL
 * failures become a base::Error through SslError.
 */
#include "support/test_ca.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>
#include <string>
#include <utility>

namespace support {

namespace {

template <typename T, void (*F)(T*)>
struct Deleter {
  void operator()(T* p) const { F(p); }
};
using Key = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using Cert = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using Bio = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;

// ERR_get_error takes the oldest queued error, the first thing that went wrong. The rest are
// cleared so that they can't turn up in the message of a later failure; an empty queue leaves
// "unknown error".
base::Error SslError(const std::string& what) {
  char buf[256] = "unknown error";
  if (unsigned long e = ERR_get_error(); e != 0) ERR_error_string_n(e, buf, sizeof buf);
  ERR_clear_error();
  return base::Errorf("test CA: {}: {}", what, buf);
}

bool AddExtension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  // "hash" is computed from the subject's public key and "keyid:always" from the issuer's subject
  // key identifier, so the key must be set already and the issuer must carry that identifier.
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (ext == nullptr) return false;
  bool ok = X509_add_ext(cert, ext, -1) == 1;
  // X509_add_ext stores a copy, so this one is freed whether or not it was added.
  X509_EXTENSION_free(ext);
  return ok;
}

// A certificate for `key` named `commonName`, signed by `issuerKey`; a
// self-signed one when `issuer` is null. `extensions` are (nid, value) pairs.
base::Result<Cert> MakeCert(EVP_PKEY* key, const char* commonName, X509* issuer,
                            EVP_PKEY* issuerKey,
                            std::initializer_list<std::pair<int, const char*>> extensions) {
  Cert cert(X509_new());
  if (!cert) return base::Fail(SslError("X509_new"));
  X509_set_version(cert.get(), X509_VERSION_3);
  std::unique_ptr<BIGNUM, Deleter<BIGNUM, BN_free>> serial(BN_new());
  // The top bit is forced to one, so the serial has exactly 64 bits and is never zero.
  if (!serial || BN_rand(serial.get(), 64, BN_RAND_TOP_ONE, BN_RAND_BOTTOM_ANY) != 1 ||
      BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(cert.get())) == nullptr) {
    return base::Fail(SslError("serial number"));
  }
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  // Counted from now, not from notBefore: 30 * 24 * 3600 = 2592000 seconds ahead.
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 30L * 24 * 3600);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(commonName), -1, -1, 0);
  // Copies the name, so the CN must already be in it when the certificate is self-signed.
  X509_set_issuer_name(cert.get(), issuer ? X509_get_subject_name(issuer) : name);
  X509_set_pubkey(cert.get(), key);
  for (const auto& [nid, value] : extensions) {
    if (!AddExtension(cert.get(), issuer ? issuer : cert.get(), nid, value)) {
      return base::Fail(SslError(std::string("extension ") + OBJ_nid2sn(nid)));
    }
  }
  // Signing comes last because the signature covers the fields and extensions set above.
  if (X509_sign(cert.get(), issuerKey, EVP_sha256()) == 0) return base::Fail(SslError("sign"));
  return cert;
}

base::Status WriteCert(X509* cert, const std::filesystem::path& path) {
  Bio out(BIO_new_file(path.string().c_str(), "w"));
  if (!out || PEM_write_bio_X509(out.get(), cert) != 1) return base::Fail(SslError(path.string()));
  return {};
}

base::Status WriteKey(EVP_PKEY* key, const std::filesystem::path& path) {
  Bio out(BIO_new_file(path.string().c_str(), "w"));
  // No cipher and no passphrase: the key is written unencrypted, so a server can load it without a
  // prompt.
  if (!out ||
      PEM_write_bio_PrivateKey(out.get(), key, nullptr, nullptr, 0, nullptr, nullptr) != 1) {
    return base::Fail(SslError(path.string()));
  }
  return {};
}

}  // namespace

// `dir` must exist already; files in it with these names are overwritten.
base::Result<TestCA> TestCA::Create(const std::filesystem::path& dir) {
  Key caKey(EVP_EC_gen("P-256"));
  Key serverKey(EVP_EC_gen("P-256"));
  if (!caKey || !serverKey) return base::Fail(SslError("key generation"));

  auto ca = MakeCert(caKey.get(), "Vantorra Test CA", nullptr, caKey.get(),
                     {{NID_basic_constraints, "critical,CA:TRUE"},
                      {NID_key_usage, "critical,keyCertSign,cRLSign"},
                      {NID_subject_key_identifier, "hash"}});
  if (!ca) return base::Fail(std::move(ca.error()));
  auto server = MakeCert(serverKey.get(), "localhost", ca->get(), caKey.get(),
                         {{NID_basic_constraints, "critical,CA:FALSE"},
                          {NID_key_usage, "critical,digitalSignature"},
                          {NID_ext_key_usage, "serverAuth"},
                          {NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost"},
                          {NID_subject_key_identifier, "hash"},
                          {NID_authority_key_identifier, "keyid:always"}});
  if (!server) return base::Fail(std::move(server.error()));

  TestCA out{dir / "ca.pem", dir / "server.pem", dir / "server.key"};
  if (auto st = WriteCert(ca->get(), out.ca_pem); !st) return base::Fail(std::move(st.error()));
  if (auto st = WriteCert(server->get(), out.server_pem); !st) {
    return base::Fail(std::move(st.error()));
  }
  if (auto st = WriteKey(serverKey.get(), out.server_key); !st) {
    return base::Fail(std::move(st.error()));
  }
  return out;
}

}  // namespace support

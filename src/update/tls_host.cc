/*
 * Tells IP address hosts from names and checks whether a PEM certificate names such an address,
 * both through OpenSSL. Both functions first strip the brackets a URL puts around an IPv6 address,
 * because OpenSSL parses the bare form.
 */
#include "update/tls_host.h"

#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <memory>
#include <string>

namespace update {
namespace {

std::string Bare(std::string_view host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
    host = host.substr(1, host.size() - 2);
  return std::string(host);
}

}  // namespace

bool IsIpHost(std::string_view host) {
  const std::string bare = Bare(host);
  if (bare.empty()) return false;
  // OpenSSL's own parser of the address forms X509_check_ip_asc takes.
  ASN1_OCTET_STRING* ip = a2i_IPADDRESS(bare.c_str());
  ASN1_OCTET_STRING_free(ip);
  return ip != nullptr;
}

base::Status CertificateNamesIp(std::string_view pem, std::string_view host) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(
      BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), &BIO_free);
  // Only the first certificate in the text is read.
  std::unique_ptr<X509, decltype(&X509_free)> cert(
      bio ? PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr) : nullptr, &X509_free);
  if (!cert) return base::Fail(base::Error("TLS certificate can't be read"));
  const std::string bare = Bare(host);
  // Only 1 is a match; 0 means none and negative values are errors, so both are refused.
  if (X509_check_ip_asc(cert.get(), bare.c_str(), 0) != 1)
    return base::Fail(base::Errorf("TLS certificate doesn't name {}", bare));
  return {};
}

}  // namespace update

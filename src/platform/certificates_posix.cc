/*
 * Points the HTTPS client at the distribution's certificate authorities by probing a fixed list of
 * paths and setting one environment variable, first match winning.
 */
#include <stdlib.h>
#include <sys/stat.h>

#include "platform/certificates.h"

namespace platform {

namespace {

// stat follows symbolic links, so a link to a regular file counts as one and a dangling link
// doesn't.
bool IsKind(const char* path, mode_t kind) {
  struct stat st;
  return stat(path, &st) == 0 && (st.st_mode & S_IFMT) == kind;
}

}  // namespace

void UseSystemCertificates() {
  // A variable set to an empty text counts as set too.
  if (getenv("SSL_CERT_FILE") != nullptr || getenv("SSL_CERT_DIR") != nullptr) return;
  // Debian, Ubuntu, Arch, Gentoo; Fedora, RHEL; openSUSE; Alpine; older RHEL.
  static constexpr const char* kBundles[] = {
      "/etc/ssl/certs/ca-certificates.crt", "/etc/pki/tls/certs/ca-bundle.crt",
      "/etc/ssl/ca-bundle.pem", "/etc/ssl/cert.pem", "/etc/pki/tls/cacert.pem"};
  for (const char* bundle : kBundles) {
    if (IsKind(bundle, S_IFREG)) {
      setenv("SSL_CERT_FILE", bundle, 1);
      return;
    }
  }
  if (IsKind("/etc/ssl/certs", S_IFDIR)) setenv("SSL_CERT_DIR", "/etc/ssl/certs", 1);
}

}  // namespace platform

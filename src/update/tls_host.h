// Matching an update server given by IP address against its certificate.
// OpenSSL (Linux) checks a certificate's IP address entries itself; Windows'
// TLS layer as curl drives it matches only DNS names, so there the client
// turns its host check off for an IP address host and makes this one
// instead, on the server's certificate, before the request is sent (the
// chain is still verified by the TLS layer). Stateless; any thread.
#pragma once

#include <string_view>

#include "base/error.h"

namespace update {

// Whether the TLS layer checks an IP address host against the
// certificate's IP address entries (tls_host_posix.cc, tls_host_win32.cc).
bool TlsMatchesIpHosts();

// Whether a URL's host (as curl gives it: "127.0.0.1", "::1" or "[::1]") is
// an IP address rather than a name.
bool IsIpHost(std::string_view host);

// Whether the PEM certificate `pem` names the IP address `host` in its
// subject alternative names. Errors: "TLS certificate doesn't name {}",
// "TLS certificate can't be read".
base::Status CertificateNamesIp(std::string_view pem, std::string_view host);

}  // namespace update

/*
 * Answers that the TLS layer checks IP address hosts itself.
 */
#include "update/tls_host.h"

namespace update {

bool TlsMatchesIpHosts() { return true; }

}  // namespace update

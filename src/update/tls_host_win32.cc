#include "update/tls_host.h"

namespace update {

// With a CA file of its own, curl checks names itself and only DNS ones;
// with the system's store, Schannel's check of an IP address differs
// between Windows versions (and fails under Wine).
bool TlsMatchesIpHosts() { return false; }

}  // namespace update

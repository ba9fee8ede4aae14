// Where TLS finds the system's certificate authorities when the launcher's
// own HTTPS library carries no built-in location (the portable Linux build,
// whose curl can't know where the player's distribution keeps them).
// Implemented in certificates_posix.cc and certificates_win32.cc; call from
// the first thread, before any other thread starts or any client is made.
#pragma once

namespace platform {

// When neither SSL_CERT_FILE nor SSL_CERT_DIR is set, sets SSL_CERT_FILE to
// the first certificate bundle found among the places distributions keep
// one, else SSL_CERT_DIR to a certificate folder when there is one; the HTTP
// client reads both. Finding none changes nothing (every HTTPS request then
// fails its certificate check). On Windows the system store is used and
// nothing is set.
void UseSystemCertificates();

}  // namespace platform

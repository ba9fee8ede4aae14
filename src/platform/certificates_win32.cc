#include "platform/certificates.h"

namespace platform {

// Schannel reads the system's certificate store itself.
void UseSystemCertificates() {}

}  // namespace platform

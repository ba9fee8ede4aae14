// The repository's development signing key (testdata/dev-key), which test
// distributions are signed with. Any thread.
#pragma once

#include <string>

#include "base/ed25519.h"

namespace support {

// testdata/dev-key/dev-private.pem
std::string DevKeyPath();
base::Ed25519Key DevKey();
// Its raw 32-byte public key.
std::string DevPublicKey();

}  // namespace support

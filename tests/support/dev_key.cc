/*
 * Each DevKey or DevPublicKey call reads and parses the PEM file anew; nothing is cached between
 * calls.
 */
#include "support/dev_key.h"

#include "support/files.h"

namespace support {

std::string DevKeyPath() { return std::string(TESTDATA_DIR) + "/dev-key/dev-private.pem"; }

base::Ed25519Key DevKey() { return *base::Ed25519Key::FromPem(ReadFile(DevKeyPath())); }

std::string DevPublicKey() { return DevKey().PublicKey(); }

}  // namespace support

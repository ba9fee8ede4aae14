/*
 * Turns fetched bytes into a release pointer in a fixed order: outer JSON, signature, inner JSON,
 * format number. No pointer field is decoded until the signature over its text holds.
 */
#include "manifest/latest.h"

#include <algorithm>

#include "base/base64.h"
#include "base/ed25519.h"

namespace manifest {

base::Result<Latest> Open(std::string_view data, std::string_view publicKey) {
  Envelope env;
  if (auto s = base::DecodeJson(data, env); !s)
    return base::Fail(base::Error::Wrap("latest.json", s.error()));
  auto sig = base::Base64Decode(env.Sig);
  // The check runs on the decoded "signed" string exactly as received; the
  // pointer is never re-serialised for it.
  if (!sig || !base::Ed25519Verify(publicKey, env.Signed, *sig)) {
    return base::Fail(base::Error("latest.json: bad or missing signature"));
  }
  Latest latest;
  if (auto s = base::DecodeJson(env.Signed, latest); !s) {
    return base::Fail(base::Error::Wrap("latest.json body", s.error()));
  }
  // Format starts at 0, so a body without "format" is refused here too.
  if (latest.Format != 1) {
    return base::Fail(
        base::Errorf("latest.json format {} not supported (update the launcher)", latest.Format));
  }
  return latest;
}

int ChunksInFlight(const Latest& latest) {
  constexpr int64_t kDefault = 8, kMost = 256;
  // Clamped as int64_t before narrowing: 9000000000 becomes 256 first, so the cast can't lose
  // bits.
  return static_cast<int>(std::clamp(latest.MaxInFlight, kDefault, kMost));
}

}  // namespace manifest

// The texts the tool writes for the update server: the manifest as compact
// JSON with members in the launcher's order, and the signed release pointer.
// Stateless; any thread. Texts must be valid UTF-8 (JSON can't carry
// anything else): the encoders fail otherwise.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "base/ed25519.h"
#include "base/error.h"
#include "manifest/latest.h"
#include "manifest/manifest.h"

namespace publish {

bool IsValidUtf8(std::string_view s);

// Compact JSON: format, version, channel, created, launch, totalSize, files[]
// of path, size, sha256, chunks[] of {"h","s"}.
base::Result<std::string> EncodeManifest(const manifest::Manifest& m);

// Compact JSON of the pointer; "changelogSha256", "changelogSize",
// "sequence", "launcher" and "installer" only when present.
base::Result<std::string> EncodeLatest(const manifest::Latest& l);

// The envelope around `signedText`: {"signed", "sig", "keyId"}.
std::string SignEnvelope(const std::string& signedText, const base::Ed25519Key& key);

// First 16 hex digits of the SHA-256 of the 32-byte public key.
std::string KeyId(std::string_view publicKey);

// UTC, RFC 3339 to the second: 2024-05-01T09:30:00Z.
std::string Rfc3339Utc(std::chrono::system_clock::time_point t);

}  // namespace publish

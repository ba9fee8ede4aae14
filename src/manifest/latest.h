// The signed release pointer of a channel (channels/<channel>/latest.json):
// the only signed file; everything else is trusted through hashes that lead
// back to it. Stateless; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/json.h"

namespace manifest {

// The outer object: the pointer travels as JSON text inside "signed", and the
// signature covers exactly that text.
struct Envelope {
  std::string Signed;
  std::string Sig;    // Base64 of the 64-byte Ed25519 signature
  std::string KeyID;  // a label for the publisher; not interpreted
};

// A published file beside the game: the launcher executable or an installer.
struct Artifact {
  std::string Version;
  std::string Path;    // relative to the update server base URL
  std::string SHA256;  // 64 lower-case hex digits
  int64_t Size = 0;
};

struct Latest {
  int64_t Format = 0;
  std::string Channel;
  std::string Version;
  std::string Published;
  std::string Manifest;  // path relative to the update server base URL
  std::string ManifestSHA256;
  int64_t ManifestSize = 0;
  int64_t TotalSize = 0;
  // The channel's changelog.json as published with this pointer; either may
  // be absent (an older publisher), and then the notes go unchecked.
  std::string ChangelogSHA256;
  std::optional<int64_t> ChangelogSize;
  // Strictly increasing per channel; absent from an older publisher's pointer.
  std::optional<int64_t> Sequence;
  std::optional<Artifact> Launcher;
  std::optional<Artifact> Installer;
  // How many chunk requests the launcher may keep in flight; see ChunksInFlight.
  int64_t MaxInFlight = 0;
};

// The chunk requests a download keeps in flight for `latest`: 8 when the
// pointer says nothing or at most 8 ("maxInFlight" absent, 0, negative or up
// to 8), else its "maxInFlight" up to 256.
int ChunksInFlight(const Latest& latest);

// Checks the signature of a fetched latest.json with the 32-byte public key,
// then decodes the pointer. Errors: "latest.json: <cause>",
// "latest.json: bad or missing signature", "latest.json body: <cause>",
// "latest.json format {} not supported (update the launcher)".
base::Result<Latest> Open(std::string_view data, std::string_view publicKey);

}  // namespace manifest

template <>
struct base::JsonFields<manifest::Envelope> {
  static constexpr auto fields =
      std::make_tuple(base::JsonField("signed", &manifest::Envelope::Signed),
                      base::JsonField("sig", &manifest::Envelope::Sig),
                      base::JsonField("keyId", &manifest::Envelope::KeyID));
};
template <>
struct base::JsonFields<manifest::Artifact> {
  static constexpr auto fields =
      std::make_tuple(base::JsonField("version", &manifest::Artifact::Version),
                      base::JsonField("path", &manifest::Artifact::Path),
                      base::JsonField("sha256", &manifest::Artifact::SHA256),
                      base::JsonField("size", &manifest::Artifact::Size));
};
template <>
struct base::JsonFields<manifest::Latest> {
  static constexpr auto fields =
      std::make_tuple(base::JsonField("format", &manifest::Latest::Format),
                      base::JsonField("channel", &manifest::Latest::Channel),
                      base::JsonField("version", &manifest::Latest::Version),
                      base::JsonField("published", &manifest::Latest::Published),
                      base::JsonField("manifest", &manifest::Latest::Manifest),
                      base::JsonField("manifestSha256", &manifest::Latest::ManifestSHA256),
                      base::JsonField("manifestSize", &manifest::Latest::ManifestSize),
                      base::JsonField("totalSize", &manifest::Latest::TotalSize),
                      base::JsonField("changelogSha256", &manifest::Latest::ChangelogSHA256),
                      base::JsonField("changelogSize", &manifest::Latest::ChangelogSize),
                      base::JsonField("sequence", &manifest::Latest::Sequence),
                      base::JsonField("launcher", &manifest::Latest::Launcher),
                      base::JsonField("installer", &manifest::Latest::Installer),
                      base::JsonField("maxInFlight", &manifest::Latest::MaxInFlight));
};

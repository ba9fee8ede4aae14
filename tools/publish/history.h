// A channel's release history (channels/<channel>/releases.json): every
// release published on the channel, oldest first, as a JSON array of
// {"version", "manifest", "manifestSha256", "sequence", "published"}.
// The launcher never reads it; the publisher keeps it so that prune knows
// which manifests a channel still serves and which it served lately.
// Publish writes it after the manifest and before the pointer, so every
// pointer a launcher can see has its release in the history. Stateless; any
// thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"

namespace publish {

struct Release {
  std::string version;
  std::string manifest;  // "manifests/<sha>.json", relative to the server root
  std::string manifest_sha256;
  int64_t sequence = 0;   // the pointer's release sequence; 0 where it had none
  std::string published;  // RFC 3339 UTC, to the second

  bool operator==(const Release&) const = default;
};

// "channels/<channel>/releases.json".
std::string HistoryKey(std::string_view channel);

// The releases of a history text, oldest first. Read by the project's JSON
// rules (unknown members ignored); null is an empty history. A release
// without a version, a manifest path under manifests/, a manifest hash or a
// publication time is refused, so a damaged history is never taken for a
// short one. Errors: "releases.json: <cause>".
base::Result<std::vector<Release>> ParseHistory(std::string_view text);

// The history text of `releases`, in their order, indented, ending in a
// newline.
std::string EncodeHistory(std::span<const Release> releases);

// The history with `release` appended, from the current text if there is
// one. Errors: those of ParseHistory.
base::Result<std::string> AppendRelease(std::optional<std::string_view> existing,
                                        const Release& release);

// The time of an RFC 3339 UTC text as the publisher writes it
// ("2024-05-01T09:30:00Z"), or nothing when it isn't one.
std::optional<std::chrono::system_clock::time_point> ParseRfc3339Utc(std::string_view text);

}  // namespace publish

template <>
struct base::JsonFields<publish::Release> {
  static constexpr auto fields =
      std::make_tuple(base::JsonField("version", &publish::Release::version),
                      base::JsonField("manifest", &publish::Release::manifest),
                      base::JsonField("manifestSha256", &publish::Release::manifest_sha256),
                      base::JsonField("sequence", &publish::Release::sequence),
                      base::JsonField("published", &publish::Release::published));
};

// What a new release must follow on its channel: the current pointer's key,
// its version and its release sequence. Launchers in the field trust only the
// key they were built with and refuse a pointer whose sequence is below one
// they accepted, so a publish that breaks either is stopped before anything
// is written unless the publisher says it is meant. Stateless; any thread.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"
#include "manifest/latest.h"
#include "tools/publish/history.h"

namespace publish {

struct CurrentRelease {
  manifest::Latest latest;  // decoded whether or not this key signed it
  bool same_key = false;    // its signature verifies under this key
  std::string key_id;       // the envelope's label of the key that signed it
};

// The pointer at `path`, or nothing when the channel has none yet.
// Errors: "<path>: <cause>" when it can't be read or isn't a pointer.
base::Result<std::optional<CurrentRelease>> ReadCurrentRelease(const std::string& path,
                                                               std::string_view publicKey);

// Refuses a release signed by another key than the current pointer's unless
// `newKey`, and a version not newer than the current one (compareVersions)
// unless `allowOlder`. Errors:
//   "channel {} is signed by another key (keyId {}, this key is {}): ..."
//   "version {} is not newer than {}, the current version of channel {}; ..."
base::Status CheckSuccession(const std::optional<CurrentRelease>& current,
                             const std::string& channel, const std::string& version,
                             std::string_view publicKey, bool newKey, bool allowOlder);

// One above the highest sequence the current pointer or the history names,
// so that every launcher takes the release as newer; 1 on a new channel.
int64_t NextSequence(const std::optional<CurrentRelease>& current,
                     std::span<const Release> history);

}  // namespace publish

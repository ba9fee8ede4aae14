// What each object of a distribution is to a mirror: when it may go up
// (content first, the pointer last) and the headers a CDN in front of it
// needs (docs/cdn.md). Also reads the served documents without the public
// key, for tools that look after a store they publish to. Stateless; any
// thread.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "manifest/latest.h"
#include "tools/publish/object_store.h"

namespace publish {

// Objects that never change under their name, and those that do.
inline constexpr std::string_view kCacheImmutable = "public, max-age=31536000, immutable";
inline constexpr std::string_view kCacheChannel = "public, max-age=5";

// The upload order: every object of a stage is in the store before any of
// the next one goes up.
enum class Stage {
  kBlob,     // chunks/xx/<hash>
  kRelease,  // manifests/<sha>.json, launcher/<sha>
  kChannel,  // channels/<channel>/releases.json and changelog.json
  kPointer,  // channels/<channel>/latest.json
  kOther,    // not part of a distribution
};

Stage StageOf(std::string_view key);

// Content-Type and Cache-Control for the object at `key`.
ObjectHeaders HeadersFor(std::string_view key);

// The pointer inside a latest.json text, its signature not checked.
// Errors: "latest.json: <cause>", "latest.json body: <cause>".
base::Result<manifest::Latest> ReadPointer(std::string_view text);

// Calls `each` with the blob key of every chunk a manifest text lists,
// repeats included. Errors: the manifest reader's.
base::Status ForEachChunkKey(std::string_view manifestText,
                             const std::function<void(const std::string& key)>& each);

}  // namespace publish

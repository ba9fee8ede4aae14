/*
 * Sorts object keys into upload stages by their shape alone and derives the HTTP headers from the
 * stage. It also decodes pointers and lists the chunk keys of a manifest, working on texts the
 * caller has already fetched.
 */
#include "tools/publish/layout.h"

#include "base/json.h"
#include "manifest/manifest.h"

namespace publish {

Stage StageOf(std::string_view key) {
  // Counts path parts by their slashes: "chunks/ab/<hash>" has two slashes and so three parts.
  auto parts = [&](std::string_view first, size_t count) {
    if (!key.starts_with(first)) return false;
    size_t slashes = 0;
    for (char c : key) slashes += c == '/';
    return slashes + 1 == count && !key.ends_with("/");
  };
  if (parts("chunks/", 3)) {
    std::string_view hash = key.substr(key.rfind('/') + 1);
    // Position 7 follows "chunks/", so the three characters there must be the hash's first two and
    // a slash. A chunk key that fails this ends up as kOther.
    if (manifest::IsHash(hash) && key.substr(7, 3) == std::string(hash.substr(0, 2)) + "/") {
      return Stage::kBlob;
    }
  }
  if (parts("manifests/", 2) && key.ends_with(".json")) return Stage::kRelease;
  if (parts("launcher/", 2)) return Stage::kRelease;
  if (parts("channels/", 3)) {
    if (key.ends_with("/latest.json")) return Stage::kPointer;
    if (key.ends_with("/releases.json") || key.ends_with("/changelog.json")) return Stage::kChannel;
  }
  return Stage::kOther;
}

ObjectHeaders HeadersFor(std::string_view key) {
  const Stage stage = StageOf(key);
  ObjectHeaders h;
  h.content_type = key.ends_with(".json") ? "application/json" : "application/octet-stream";
  // Keys of unknown shape get the short lifetime, since nothing says their content is fixed.
  h.cache_control = std::string(stage == Stage::kBlob || stage == Stage::kRelease ? kCacheImmutable
                                                                                  : kCacheChannel);
  return h;
}

base::Result<manifest::Latest> ReadPointer(std::string_view text) {
  manifest::Envelope envelope;
  if (auto s = base::DecodeJson(text, envelope); !s) {
    return base::Fail(base::Error::Wrap("latest.json", s.error()));
  }
  manifest::Latest latest;
  // The envelope carries the body as JSON text of its own, hence the second decoding.
  if (auto s = base::DecodeJson(envelope.Signed, latest); !s) {
    return base::Fail(base::Error::Wrap("latest.json body", s.error()));
  }
  return latest;
}

base::Status ForEachChunkKey(std::string_view manifestText,
                             const std::function<void(const std::string& key)>& each) {
  return manifest::ForEachFile(
      manifestText,
      [&](manifest::File& f) {
        for (const manifest::Chunk& c : f.Chunks) each(manifest::ChunkKey(c.Hash.str()));
      },
      // A repeated files member starts over; keys already handed on stay
      // with the caller, which only ever keeps or checks too much then.
      [] {});
}

}  // namespace publish

// Turns a game folder into a signed distribution in an output folder that a
// static server can serve: chunk blobs, the manifest, the release notes feed,
// the launcher artifact and, last, the channel's signed pointer. Any error
// stops the run before the pointer is written, so the channel keeps serving
// the previous release. Call from one thread; it runs its own workers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/ed25519.h"
#include "base/error.h"
#include "tools/publish/chunker.h"
#include "tools/publish/preview.h"
#include "tools/publish/progress.h"

namespace publish {

// Chunk requests in flight that let a launcher fill a long, fast link.
inline constexpr int kDefaultMaxInFlight = 64;

struct PublishOptions {
  std::string key_file;  // Ed25519 private key, PKCS#8 PEM
  std::string game_dir;
  std::string out_dir;
  std::string channel;
  std::string version;
  std::string launch;  // one of the game's files
  // Release notes: both or neither.
  std::optional<std::string> notes_file;  // Markdown
  std::optional<std::string> date;
  // The launcher executable for self-update: both or neither.
  std::optional<std::string> launcher_file;
  std::optional<std::string> launcher_version;
  ChunkSizes chunks;
  int jobs = 0;  // 0: one worker per core
  // The pointer's "maxInFlight"; 0 leaves the member out.
  int max_in_flight = kDefaultMaxInFlight;
  Progress* progress = nullptr;  // optional
  // Everything but writing: the checks, the chunks, the blobs' sizes and the
  // preview, with the output folder left as it was.
  bool dry_run = false;
  // The channel's current pointer is signed by another key, and the
  // launchers built with that key are meant to refuse this release.
  bool new_key = false;
  // A version not newer than the current one, published as a new release.
  bool allow_older = false;
};

struct PublishSummary {
  std::string manifest_path;  // relative to the output folder
  size_t files = 0;
  uint64_t total_bytes = 0;
  size_t chunks = 0;  // as listed by the files, repeats included
  size_t unique_chunks = 0;
  uint64_t unique_bytes = 0;
  size_t new_chunks = 0;  // blobs that weren't in the output folder yet
  uint64_t new_bytes = 0;
  uint64_t blob_bytes = 0;   // size of the new blobs
  int64_t sequence = 0;      // the release's place in the channel's order
  bool key_changed = false;  // the channel was signed by another key until now
  DownloadPreview preview;
};

base::Result<PublishSummary> Publish(const PublishOptions& opts);

// The signing key in a PKCS#8 PEM file. Errors: "key file: <cause>",
// "key file {}: <cause>".
base::Result<base::Ed25519Key> LoadKey(const std::string& path);

}  // namespace publish

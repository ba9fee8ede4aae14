// Chunk blobs: one byte of type (0 stored, 1 raw DEFLATE) and the payload.
// Stateless; the download workers decode in parallel.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"

namespace manifest {

// Decodes a blob and proves it is the chunk `hash` of `size` bytes. The
// inflater never produces more than size + 1 bytes, whatever the blob holds.
// Errors: "empty chunk blob", "chunk {}: <cause>", "chunk {}: unknown blob
// type {}", "chunk {}: {} bytes, want {}", "chunk {}: hash mismatch" (the
// chunk named by the first 12 hex digits of its hash).
base::Result<std::string> DecodeBlob(std::string blob, std::string_view hash, int64_t size);

// A blob decoded as it arrives, piece by piece: each piece is inflated and
// hashed at once and only the content is kept, so the blob is never held
// whole. Proves what DecodeBlob proves, with DecodeBlob's errors; a piece
// can fail early (an unknown type, a corrupt stream), and the content never
// grows past size + 1 bytes. One thread at a time.
class BlobStream {
 public:
  BlobStream(std::string_view hash, int64_t size);
  ~BlobStream();
  BlobStream(const BlobStream&) = delete;
  BlobStream& operator=(const BlobStream&) = delete;

  // The next piece of the blob.
  base::Status Feed(std::string_view piece);
  // The blob has ended: the content, once it is proven to be the chunk.
  // Also "chunk {}: unexpected EOF" for a DEFLATE stream cut short.
  base::Result<std::string> Finish();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The blob for `content`: type 1 at DEFLATE `level` when that is smaller,
// else type 0. Deterministic for the same content and level.
std::string EncodeBlob(std::string_view content, int level = 6);

}  // namespace manifest

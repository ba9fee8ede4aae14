// Chunk blobs: one byte of type (0 stored, 1 raw DEFLATE) and the payload.
// Stateless; the download workers decode in parallel.
#pragma once

#include <cstdint>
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

// The blob for `content`: type 1 at DEFLATE `level` when that is smaller,
// else type 0. Deterministic for the same content and level.
std::string EncodeBlob(std::string_view content, int level = 6);

}  // namespace manifest

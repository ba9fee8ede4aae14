// Content-defined chunking: a gear rolling hash with normalized cut masks, so
// that an edit in a file moves only the chunk boundaries near it. Boundaries
// depend only on the bytes and the three sizes, never on the build or the
// machine. Stateless after construction; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "base/error.h"

namespace publish {

// The defaults were chosen by measurement (bench/README.md): small chunks
// keep an update close to its new bytes.
struct ChunkSizes {
  size_t min = 32 * 1024;
  size_t avg = 64 * 1024;
  size_t max = 256 * 1024;

  // 64 <= min <= avg <= max <= 64 MiB, and avg a power of two.
  base::Status Check() const;
};

class Chunker {
 public:
  // REQUIRES: sizes.Check() passed.
  explicit Chunker(const ChunkSizes& sizes);

  // Length of the chunk that starts at data[0]. `data` must hold at least
  // max bytes unless it is the rest of the input. The result is between 1 and
  // max, and below min only when `data` is shorter than min.
  size_t Next(std::span<const uint8_t> data) const;

  const ChunkSizes& sizes() const { return sizes_; }

 private:
  ChunkSizes sizes_;
  uint64_t mask_small_;  // before avg: more bits, cuts are rarer
  uint64_t mask_large_;  // from avg on: fewer bits, cuts come sooner
};

}  // namespace publish

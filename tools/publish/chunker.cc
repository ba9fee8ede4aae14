#include "tools/publish/chunker.h"

#include <array>
#include <bit>

namespace publish {
namespace {

constexpr size_t kMaxChunk = 64 * 1024 * 1024;

// The gear table is part of the distribution format in practice: changing it
// moves every boundary and defeats reuse between versions. It is computed at
// compile time from a fixed seed so it can't drift.
constexpr std::array<uint64_t, 256> MakeGear() {
  std::array<uint64_t, 256> g{};
  uint64_t state = 0x5641'4e54'4f52'5241ULL;
  for (auto& v : g) {
    state += 0x9e37'79b9'7f4a'7c15ULL;  // splitmix64
    uint64_t z = state;
    z = (z ^ (z >> 30)) * 0xbf58'476d'1ce4'e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d0'49bb'1331'11ebULL;
    v = z ^ (z >> 31);
  }
  return g;
}
constexpr std::array<uint64_t, 256> kGear = MakeGear();

// The gear hash shifts left, so bit i depends on the last i + 1 bytes: the
// mask takes the top bits, which see the widest window.
constexpr uint64_t TopBits(int n) { return n <= 0 ? 0 : ~uint64_t{0} << (64 - n); }

// Bytes hashed before the first position that may cut, so that every
// candidate sees a full 64-byte window whatever the chunk's start.
constexpr size_t kWindow = 64;

}  // namespace

base::Status ChunkSizes::Check() const {
  if (min < 64 || min > avg || avg > max || max > kMaxChunk) {
    return base::Fail(base::Errorf("chunk sizes {}/{}/{}: need 64 <= min <= avg <= max <= {}", min,
                                   avg, max, kMaxChunk));
  }
  if (!std::has_single_bit(avg)) {
    return base::Fail(base::Errorf("chunk average {} is not a power of two", avg));
  }
  return {};
}

Chunker::Chunker(const ChunkSizes& sizes) : sizes_(sizes) {
  int bits = std::countr_zero(sizes.avg);
  // Normalization level 2: chunk sizes bunch up around the average.
  mask_small_ = TopBits(bits + 2);
  mask_large_ = TopBits(bits - 2);
}

size_t Chunker::Next(std::span<const uint8_t> data) const {
  size_t n = data.size();
  if (n <= sizes_.min) return n;
  if (n > sizes_.max) n = sizes_.max;
  const size_t normal = n < sizes_.avg ? n : sizes_.avg;
  const uint8_t* p = data.data();
  uint64_t h = 0;
  size_t i = sizes_.min - kWindow;
  for (; i < sizes_.min; ++i) h = (h << 1) + kGear[p[i]];
  for (; i < normal; ++i) {
    h = (h << 1) + kGear[p[i]];
    if ((h & mask_small_) == 0) return i + 1;
  }
  for (; i < n; ++i) {
    h = (h << 1) + kGear[p[i]];
    if ((h & mask_large_) == 0) return i + 1;
  }
  return n;
}

}  // namespace publish

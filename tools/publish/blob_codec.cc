#include "tools/publish/blob_codec.h"

#include <libdeflate.h>

#include <algorithm>
#include <memory>

#include "manifest/blob.h"

namespace publish {
namespace {

constexpr size_t kSample = 8 << 10;
constexpr size_t kMinSample = 1 << 10;  // smaller ones say little about the chunk
constexpr size_t kSamples = 8;
// Samples must shrink by at least this share for the chunk to be compressed.
constexpr double kMinSaving = 0.03;

struct Compressor {
  struct Free {
    void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
  };
  std::unique_ptr<libdeflate_compressor, Free> c{libdeflate_alloc_compressor(1)};
};

}  // namespace

bool LooksIncompressible(std::string_view chunk) {
  // The samples are a quarter of the chunk at most; below the smallest
  // sample size the whole chunk costs little more than the samples would.
  const size_t sample = std::min(kSample, chunk.size() / (4 * kSamples));
  if (sample < kMinSample) return false;
  // One per call: 3 us beside the 60 the samples of a 64 KiB chunk take, and
  // a per-thread object with a destructor isn't safe with mingw-w64
  // (docs/conventions.md).
  Compressor fast;
  if (!fast.c) return false;
  char out[kSample];
  size_t in = 0, packed = 0;
  const size_t step = (chunk.size() - sample) / (kSamples - 1);
  for (size_t i = 0; i < kSamples; ++i) {
    size_t n =
        libdeflate_deflate_compress(fast.c.get(), chunk.data() + i * step, sample, out, sample);
    in += sample;
    packed += n == 0 ? sample : n;  // 0: didn't fit, so didn't shrink
  }
  return static_cast<double>(packed) > static_cast<double>(in) * (1.0 - kMinSaving);
}

std::string MakeBlob(std::string_view chunk) {
  if (LooksIncompressible(chunk)) {
    std::string blob(1, '\0');
    blob.append(chunk);
    return blob;
  }
  return manifest::EncodeBlob(chunk, kDeflateLevel);
}

}  // namespace publish

/*
 * Decodes PNG data held in memory to RGBA through spng, which is loaded at run time, and serves
 * the embedded header art the same way. In DecodePng the first failing spng call sets err, the
 * later steps are skipped, and one place turns it into a message.
 */
#include "platform/sdl/png.h"

#include <spng.h>

#include <array>
#include <memory>
#include <string>

#include "platform/assets.h"
#include "platform/sdl/shared_library.h"

// What this file calls in spng; see shared_library.h.
// clang-format off
#define SPNG_FUNCTIONS(X)                                                                      \
  X(spng_ctx_free) X(spng_ctx_new) X(spng_decode_image) X(spng_decoded_image_size)             \
  X(spng_get_ihdr) X(spng_set_chunk_limits) X(spng_set_crc_action) X(spng_set_image_limits)    \
  X(spng_set_png_buffer) X(spng_strerror)
// clang-format on

namespace platform::sdl {
namespace {

SPNG_FUNCTIONS(PLATFORM_SDL_FUNCTION)

}  // namespace

PLATFORM_SDL_LIBRARY(LoadSpng, "libspng.so.0", SPNG_FUNCTIONS)

base::Result<gui::Image> DecodePng(std::span<const uint8_t> data) {
  if (data.empty()) return base::Fail(base::Error("png: no data"));
  if (auto loaded = LoadSpng(); !loaded) return base::Fail(base::Wrapf(loaded.error(), "png"));
  std::unique_ptr<spng_ctx, decltype(spng_ctx_free)> ctx(spng_ctx_new(0), spng_ctx_free);
  if (!ctx) return base::Fail(base::Error("png: out of memory"));
  // Header art is at most 1680 × 450; anything far larger is not ours.
  spng_set_image_limits(ctx.get(), 16384, 16384);
  // At most 16 MiB for one chunk and 64 MiB for all the chunks kept in memory.
  spng_set_chunk_limits(ctx.get(), 1 << 24, 1 << 26);
  spng_set_crc_action(ctx.get(), SPNG_CRC_ERROR, SPNG_CRC_ERROR);
  // spng reads from the caller's bytes without copying them, so they must stay valid until the
  // decoding is done.
  int err = spng_set_png_buffer(ctx.get(), data.data(), data.size());
  spng_ihdr ihdr{};
  if (!err) err = spng_get_ihdr(ctx.get(), &ihdr);
  // The side limits alone would let 16384 × 16384 through, four times this cap. 8192 × 8192 is
  // exactly the cap and passes. The product is taken in 64 bits so it can't wrap.
  if (!err && uint64_t(ihdr.width) * ihdr.height > (64u << 20)) {
    return base::Fail(base::Errorf("png: image of {} × {} is too large", ihdr.width, ihdr.height));
  }
  size_t size = 0;
  if (!err) err = spng_decoded_image_size(ctx.get(), SPNG_FMT_RGBA8, &size);
  gui::Image img;
  if (!err) {
    img.rgba.resize(size);
    // The TRNS flag turns a transparency chunk into alpha values.
    err = spng_decode_image(ctx.get(), img.rgba.data(), size, SPNG_FMT_RGBA8, SPNG_DECODE_TRNS);
  }
  if (err) return base::Fail(base::Errorf("png: {}", spng_strerror(err)));
  img.w = int32_t(ihdr.width);
  img.h = int32_t(ihdr.height);
  return img;
}

std::optional<gui::Image> EmbeddedHeader(int scale) {
  // A missing asset comes back as an empty span, which DecodePng refuses, so it ends as nullopt
  // just like a damaged one.
  auto img = DecodePng(EmbeddedAsset("assets/header_" + std::to_string(scale) + ".png"));
  if (!img) return std::nullopt;
  return std::move(*img);
}

}  // namespace platform::sdl

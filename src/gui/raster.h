// The hub window's software rendering: the back buffer every frame is painted
// into, and the primitives that paint it (solid fills, coverage blends,
// antialiased rounded rectangles and capsules, colour interpolation) plus the
// bilinear resampler that fits the header art to the window. Nothing here
// fails: out-of-range pixels, empty rectangles and boxes outside the buffer
// draw nothing. A BackBuffer belongs to the window thread; the free
// functions are pure and may be called from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "gui/host.h"

namespace gui {

// A decoded image: `rgba` holds w × h pixels of 8-bit red, green, blue and
// alpha (not premultiplied), rows top-down.
struct Image {
  int32_t w = 0, h = 0;
  std::vector<uint8_t> rgba;
};

// A box in device pixels with possibly fractional edges; pixel (x, y) covers
// [x, x+1) × [y, y+1).
struct Box {
  double l = 0, t = 0, r = 0, b = 0;
};

// The colour (0xRRGGBB) of each pixel row of a shape, called once per row.
using ColorFn = std::function<uint32_t(int y)>;

// The fraction of pixel (x, y) inside `box` with corners rounded by `rad`,
// from the signed distance of the pixel centre; in [0, 1].
double cover(int x, int y, double rad, const Box& box);
// The colour function that gives `col` for every row.
ColorFn solid(uint32_t col);
// Each channel of a and b interpolated at t (not clamped), halves away from
// zero; the top byte of the result is 0.
uint32_t lerpCol(uint32_t a, uint32_t b, double t);
// 0xRRGGBB as the system's colour reference 0xBBGGRR.
uint32_t cref(uint32_t col);
// `img` scaled to exactly w × h by bilinear filtering at pixel centres, in
// the back buffer's pixel format (alpha 255). Transparent source pixels count
// as black. Empty when the image or the size is empty or inconsistent.
std::vector<uint8_t> resample(const Image& img, int32_t w, int32_t h);

// The back buffer: w × h pixels, 4 bytes each in the order blue, green, red,
// alpha, rows top-down. The alpha byte means nothing for display.
class BackBuffer {
 public:
  // Where the pixels of a w × h buffer live when not in the buffer itself:
  // memory the caller owns and keeps until the next call, or null.
  using Storage = std::function<uint8_t*(int32_t w, int32_t h)>;
  BackBuffer() = default;
  BackBuffer(const BackBuffer&) = delete;
  BackBuffer& operator=(const BackBuffer&) = delete;
  void setStorage(Storage s) { storage_ = std::move(s); }
  // (Re)makes the buffer when its size differs; keeps it otherwise.
  void ensureBack(int32_t w, int32_t h);
  // Writes `col` with alpha 255 to every pixel of `r` inside the buffer.
  void fill(const Rect& r, uint32_t col);
  // Mixes `col` into pixel (x, y) by coverage a (clamped to 1; a <= 0 or a
  // pixel outside the buffer changes nothing). Leaves the alpha byte.
  void blend(int x, int y, uint32_t col, double a);
  // Blends `box` rounded by `rad`, each row in colAt(row), with the coverage
  // of each pixel limited by `clip` rounded by `clipRad` when given.
  void shape(const Box& box, double rad, const ColorFn& colAt, const Box* clip = nullptr,
             double clipRad = 0);

  int32_t bw() const { return bw_; }
  int32_t bh() const { return bh_; }
  // Byte index (y × bw + x) × 4 + channel (0 blue, 1 green, 2 red, 3 alpha).
  const uint8_t* bytes() const { return reinterpret_cast<const uint8_t*>(pix_); }
  uint8_t* bytes() { return reinterpret_cast<uint8_t*>(pix_); }
  Canvas canvas() { return Canvas{bytes(), bw_, bh_}; }

 private:
  // One 32-bit word per pixel, so whole pixels can be written at once; read
  // as bytes it is the blue, green, red, alpha layout on little-endian hosts.
  // pix_ points into own_ or into the storage's memory.
  uint32_t* pix_ = nullptr;
  std::vector<uint32_t> own_;
  Storage storage_;
  int32_t bw_ = 0, bh_ = 0;
};

}  // namespace gui

/*
 * Paints shapes into a buffer of 32-bit pixels: shape asks cover how much of each edge pixel is
 * inside and passes that share to blend, while the fully covered run between the edges is written
 * as whole words. ensureBack has to give the buffer a size first; until then its width and height
 * are 0, and fill, blend and shape clip against those and write nothing. resample works apart from
 * the buffer but yields the same blue-first bytes, so its rows can be copied straight in.
 */
#include "gui/raster.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

namespace gui {

static_assert(std::endian::native == std::endian::little,
              "the back buffer's word-per-pixel storage assumes blue in the low byte");

// qx and qy measure how far the pixel centre lies beyond the box shrunk by the corner radius.
// Pixel (1, 1) of a 20 × 10 box with radius 5 has its centre at 1.5, 1.5, so both are 3.5, the
// distance is 4.95 - 5 = -0.05 and the coverage 0.55.
double cover(int x, int y, double rad, const Box& box) {
  double cx = x + 0.5, cy = y + 0.5;
  double qx = std::abs(cx - (box.l + box.r) * 0.5) - ((box.r - box.l) * 0.5 - rad);
  double qy = std::abs(cy - (box.t + box.b) * 0.5) - ((box.b - box.t) * 0.5 - rad);
  double ex = std::max(qx, 0.0), ey = std::max(qy, 0.0);
  // hypot with a zero side is the other side exactly; only corners need it.
  double outside = ex == 0 ? ey : ey == 0 ? ex : std::hypot(ex, ey);
  double d = std::min(std::max(qx, qy), 0.0) + outside - rad;
  return std::clamp(0.5 - d, 0.0, 1.0);
}

ColorFn solid(uint32_t col) {
  return [col](int) { return col; };
}

uint32_t lerpCol(uint32_t a, uint32_t b, double t) {
  uint32_t out = 0;
  for (int shift = 0; shift <= 16; shift += 8) {
    double ca = (a >> shift) & 0xFF, cb = (b >> shift) & 0xFF;
    // Clamped because t may lie outside 0 to 1, and converting a negative double to unsigned is
    // undefined. Halfway from 0xC3 to 0xAC is 183.5, which becomes 184.
    double v = std::clamp(std::round(ca + (cb - ca) * t), 0.0, 255.0);
    out |= static_cast<uint32_t>(v) << shift;
  }
  return out;
}

uint32_t cref(uint32_t col) { return (col & 0xFF00) | ((col >> 16) & 0xFF) | ((col & 0xFF) << 16); }

std::vector<uint8_t> resample(const Image& img, int32_t w, int32_t h) {
  const int64_t sw = img.w, sh = img.h;
  if (sw <= 0 || sh <= 0 || w <= 0 || h <= 0 ||
      img.rgba.size() != static_cast<size_t>(sw * sh * 4)) {
    return {};
  }
  // Premultiplied 8-bit channels (the high byte of the 16-bit premultiplied
  // value), read once; alpha is dropped afterwards.
  std::vector<double> src(static_cast<size_t>(sw * sh * 3));
  for (int64_t i = 0; i < sw * sh; ++i) {
    const uint8_t* p = &img.rgba[static_cast<size_t>(i * 4)];
    uint32_t a = p[3];
    for (int c = 0; c < 3; ++c) {
      // Multiplying by 0x101 stretches 0..255 to 0..65535, and the product with alpha still fits
      // 32 bits. Value 200 at alpha 128 gives 51400 * 128 / 255 = 25800, whose high byte is 100.
      uint32_t pre16 = p[c] * 0x101u * a / 0xFFu;
      src[static_cast<size_t>(i * 3 + c)] = pre16 >> 8;
    }
  }
  struct Tap {
    int64_t i0, i1;
    double f;
  };
  auto taps = [](int64_t n, int32_t out) {
    std::vector<Tap> t(static_cast<size_t>(out));
    for (int32_t k = 0; k < out; ++k) {
      // Centre of output pixel k in source coordinates. Scaling 2 pixels to 4 starts at -0.25,
      // raised to 0 so the edge pixel repeats; the last lands at 1.25, where i1 is held at 1 and
      // both taps read the same pixel.
      double s = std::max(0.0, static_cast<double>(n) * (k + 0.5) / out - 0.5);
      int64_t i0 = static_cast<int64_t>(s);
      t[static_cast<size_t>(k)] = {i0, std::min(i0 + 1, n - 1), s - static_cast<double>(i0)};
    }
    return t;
  };
  std::vector<Tap> xs = taps(sw, w), ys = taps(sh, h);

  std::vector<uint8_t> out(static_cast<size_t>(w) * static_cast<size_t>(h) * 4);
  uint8_t* o = out.data();
  for (const Tap& ty : ys) {
    const double* row0 = &src[static_cast<size_t>(ty.i0 * sw * 3)];
    const double* row1 = &src[static_cast<size_t>(ty.i1 * sw * 3)];
    for (const Tap& tx : xs) {
      for (int c = 0; c < 3; ++c) {
        double p00 = row0[tx.i0 * 3 + c], p01 = row0[tx.i1 * 3 + c];
        double p10 = row1[tx.i0 * 3 + c], p11 = row1[tx.i1 * 3 + c];
        double v =
            (p00 * (1 - tx.f) + p01 * tx.f) * (1 - ty.f) + (p10 * (1 - tx.f) + p11 * tx.f) * ty.f;
        // Source channels are red, green, blue; the buffer wants blue first.
        o[2 - c] = static_cast<uint8_t>(std::clamp(std::round(v), 0.0, 255.0));
      }
      o[3] = 255;
      o += 4;
    }
  }
  return out;
}

void BackBuffer::ensureBack(int32_t w, int32_t h) {
  // A matching size returns before storage_ is asked, so a storage set later takes effect only at
  // the next change of size.
  if (pix_ && w == bw_ && h == bh_) return;
  pix_ = nullptr;
  own_.clear();
  bw_ = bh_ = 0;
  if (w <= 0 || h <= 0) return;
  const size_t n = static_cast<size_t>(w) * static_cast<size_t>(h);
  // The storage's memory is word-aligned; when it has none to give, the
  // buffer keeps its own.
  if (uint8_t* p = storage_ ? storage_(w, h) : nullptr) {
    pix_ = reinterpret_cast<uint32_t*>(p);
    std::fill_n(pix_, n, 0u);
  } else {
    own_.assign(n, 0);
    pix_ = own_.data();
  }
  bw_ = w;
  bh_ = h;
}

void BackBuffer::fill(const Rect& r, uint32_t col) {
  int32_t x0 = std::max(r.l, 0), x1 = std::min(r.r, bw_);
  int32_t y0 = std::max(r.t, 0), y1 = std::min(r.b, bh_);
  if (x0 >= x1) return;
  const uint32_t word = 0xFF000000u | (col & 0xFFFFFFu);
  for (int32_t y = y0; y < y1; ++y) {
    uint32_t* row = pix_ + static_cast<size_t>(y) * static_cast<size_t>(bw_);
    std::fill(row + x0, row + x1, word);
  }
}

void BackBuffer::blend(int x, int y, uint32_t col, double a) {
  if (x < 0 || y < 0 || x >= bw_ || y >= bh_ || !(a > 0)) return;
  if (a > 1) a = 1;
  uint8_t* p =
      bytes() + (static_cast<size_t>(y) * static_cast<size_t>(bw_) + static_cast<size_t>(x)) * 4;
  for (int c = 0; c < 3; ++c) {
    double s = (col >> (8 * c)) & 0xFF, d = p[c];
    p[c] = static_cast<uint8_t>((s - d) * a + d + 0.5);
  }
}

void BackBuffer::shape(const Box& box, double rad, const ColorFn& colAt, const Box* clip,
                       double clipRad) {
  const int y0 = static_cast<int>(std::floor(box.t)), y1 = static_cast<int>(std::ceil(box.b));
  const int x0 = std::max(static_cast<int>(std::floor(box.l)), 0);
  const int x1 = std::min(static_cast<int>(std::ceil(box.r)), bw_);
  for (int y = std::max(y0, 0); y < std::min(y1, bh_); ++y) {
    const uint32_t col = colAt(y);
    auto coverage = [&](int x) {
      double a = cover(x, y, rad, box);
      // The smaller coverage is taken, not the product, so an edge shared by shape and clip is not
      // thinned twice: 0.5 and 0.5 give 0.5.
      return clip ? std::min(a, cover(x, y, clipRad, *clip)) : a;
    };
    // Along a row the coverage rises to a plateau of full pixels and falls
    // again (for the clip as well), so only the two edges need the distance;
    // the plateau gets the colour as a blend at full coverage would.
    int xa = x0;
    for (; xa < x1; ++xa) {
      double a = coverage(xa);
      if (a >= 1) break;
      blend(xa, y, col, a);
    }
    if (xa == x1) continue;
    int xb = x1 - 1;
    // The scan from the right stops at xa, already known to be full, so no edge pixel is blended
    // twice.
    for (; xb > xa; --xb) {
      double a = coverage(xb);
      if (a >= 1) break;
      blend(xb, y, col, a);
    }
    uint32_t* row = pix_ + static_cast<size_t>(y) * static_cast<size_t>(bw_);
    const uint32_t rgb = col & 0xFFFFFFu;
    for (int x = xa; x <= xb; ++x) row[x] = (row[x] & 0xFF000000u) | rgb;
  }
}

}  // namespace gui

// Draws the window's header art and icon, so the images come from this source
// rather than from an image editor: the header (a warm dusk over layered
// ridges that fade into the window's background) at each of its seven sizes
// as 8-bit RGB PNG, and the icon at each size as 8-bit RGBA PNG. Every size is
// drawn from the same 560 × 150 (icon: 1 × 1) design, not scaled from
// another. Deterministic: the same build gives the same bytes.
//   make_art OUT_DIR
#include <spng.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

struct Col {
  double r, g, b;
};

Col Hex(uint32_t c) { return {double(c >> 16 & 0xFF), double(c >> 8 & 0xFF), double(c & 0xFF)}; }
Col Mix(Col a, Col b, double t) {
  t = std::clamp(t, 0.0, 1.0);
  return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}
Col Add(Col a, Col b, double k) { return {a.r + b.r * k, a.g + b.g * k, a.b + b.b * k}; }
double Smooth(double e0, double e1, double x) {
  double t = std::clamp((x - e0) / (e1 - e0), 0.0, 1.0);
  return t * t * (3 - 2 * t);
}
// A repeatable value in [0, 1) for integer coordinates.
double Hash(uint32_t x, uint32_t y) {
  uint32_t h = x * 0x9E3779B1u ^ (y + 0x7F4A7C15u) * 0x85EBCA77u;
  h ^= h >> 15;
  h *= 0xC2B2AE3Du;
  h ^= h >> 13;
  return (h & 0xFFFFFF) / double(0x1000000);
}

const Col kBackground = Hex(0x1F2121);
const Col kAccent = Hex(0xE9AC58);
const Col kLight = Hex(0xF3C37D);

// Height of ridge `i` (0 farthest) above the bottom, in design pixels, at x.
double Ridge(int i, double x) {
  static const double base[] = {62, 48, 33, 18};
  static const double amp[] = {16, 14, 11, 7};
  double p = 0.37 * (i + 1);
  double h = std::sin(x / (71.0 - 9 * i) + p) * 0.55 +
             std::sin(x / (29.0 - 3 * i) + 2.1 * p) * 0.3 +
             std::sin(x / (13.0 + i) + 4.3 * p) * 0.15;
  // A saddle under the sun lets it sit low between the far ridges.
  double saddle = 1 - 0.55 * std::exp(-std::pow((x - 404) / 70.0, 2)) * (i < 2 ? 1 : 0.3);
  return (base[i] + amp[i] * h) * saddle;
}

// The header's colour at design point (x, y), 0 ≤ x < 560, 0 ≤ y < 150.
Col HeaderAt(double x, double y) {
  const double sx = 404, sy = 84, sr = 17;  // the sun
  double v = y / 150;
  Col c = Mix(Hex(0x171616), Hex(0x4A2F1A), Smooth(0.0, 0.75, v));
  double d = std::hypot((x - sx) / 1.6, y - sy);
  c = Add(c, kAccent, 0.55 * std::exp(-d / 38));                            // glow
  c = Add(c, Hex(0x6B4424), 0.35 * std::exp(-std::pow((y - 92) / 30, 2)));  // haze band
  // Faint stars high up, fewer towards the glow.
  int gx = int(x / 3), gy = int(y / 3);
  double star = Hash(gx, gy);
  if (star > 0.994 && y < 70 && d > 60) {
    double cx = gx * 3 + 1.5, cy = gy * 3 + 1.5;
    double k = std::max(0.0, 1 - std::hypot(x - cx, y - cy) / 1.1);
    c = Mix(c, Hex(0xF4F0E8), k * (star - 0.994) / 0.006 * 0.7 * (1 - v));
  }
  // Sun disc with a soft rim, banded by thin dark lines near its base.
  double ds = std::hypot(x - sx, y - sy);
  double disc = std::clamp(sr - ds + 0.5, 0.0, 1.0);
  if (disc > 0) {
    double band = (y > sy + 2 && std::fmod(y - sy, 4.5) < 1.4 * (y - sy) / sr) ? 0.55 : 0;
    c = Mix(c, Mix(kLight, kAccent, (y - (sy - sr)) / (2 * sr)), disc * (1 - band));
  }
  // Ridges, far to near: hazy amber-brown down to the window's background.
  static const uint32_t ridge[] = {0x55391F, 0x3C2C1F, 0x2B2522, 0x1F2121};
  for (int i = 0; i < 4; ++i) {
    double top = 150 - Ridge(i, x);
    double cover = std::clamp(y - top + 0.5, 0.0, 1.0);
    if (cover <= 0) continue;
    Col rc = Hex(ridge[i]);
    // The crest catches the light of the sun.
    double lit = std::exp(-(y - top) / 2.5) * std::exp(-std::abs(x - sx) / (160.0 + 40 * i)) *
                 (0.8 - 0.15 * i);
    rc = Mix(rc, kAccent, lit);
    c = Mix(c, rc, cover);
  }
  // The last rows melt into the window.
  return Mix(c, kBackground, Smooth(128, 150, y));
}

// The icon's colour and coverage at design point (x, y) in [0, 1]².
struct Px {
  Col c;
  double a;
};
double RoundBox(double x, double y, double cx, double cy, double hw, double hh, double r) {
  double qx = std::abs(x - cx) - (hw - r), qy = std::abs(y - cy) - (hh - r);
  return std::min(std::max(qx, qy), 0.0) + std::hypot(std::max(qx, 0.0), std::max(qy, 0.0)) - r;
}
double Segment(double x, double y, double ax, double ay, double bx, double by) {
  double px = x - ax, py = y - ay, dx = bx - ax, dy = by - ay;
  double t = std::clamp((px * dx + py * dy) / (dx * dx + dy * dy), 0.0, 1.0);
  return std::hypot(px - dx * t, py - dy * t);
}
Px IconAt(double x, double y) {
  double tile = RoundBox(x, y, 0.5, 0.5, 0.47, 0.47, 0.2);
  if (tile > 0) return {kBackground, 0};
  Col c = Mix(kLight, Hex(0xD8964A), y);
  // A V of two strokes over a low sun.
  double v =
      std::min(Segment(x, y, 0.28, 0.27, 0.5, 0.74), Segment(x, y, 0.72, 0.27, 0.5, 0.74)) - 0.085;
  double sun = std::hypot(x - 0.5, y - 0.25) - 0.075;
  if (sun < 0) c = Mix(c, Hex(0xFBE3B4), 1);
  if (v < 0) c = kBackground;
  return {c, 1};
}

bool WritePng(const std::string& path, const std::vector<uint8_t>& pix, int w, int h, bool alpha) {
  spng_ctx* ctx = spng_ctx_new(SPNG_CTX_ENCODER);
  spng_set_option(ctx, SPNG_ENCODE_TO_BUFFER, 1);
  spng_ihdr ihdr{};
  ihdr.width = uint32_t(w);
  ihdr.height = uint32_t(h);
  ihdr.bit_depth = 8;
  ihdr.color_type = alpha ? SPNG_COLOR_TYPE_TRUECOLOR_ALPHA : SPNG_COLOR_TYPE_TRUECOLOR;
  spng_set_ihdr(ctx, &ihdr);
  int err = spng_encode_image(ctx, pix.data(), pix.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE);
  size_t len = 0;
  void* png = err == 0 ? spng_get_png_buffer(ctx, &len, &err) : nullptr;
  spng_ctx_free(ctx);
  if (!png) {
    std::fprintf(stderr, "make_art: %s: %s\n", path.c_str(), spng_strerror(err));
    return false;
  }
  FILE* f = std::fopen(path.c_str(), "wb");
  bool ok = f && std::fwrite(png, 1, len, f) == len;
  if (f) ok = std::fclose(f) == 0 && ok;
  std::free(png);
  if (!ok) std::fprintf(stderr, "make_art: can't write %s\n", path.c_str());
  return ok;
}

uint8_t Byte(double v, double dither) {
  return uint8_t(std::clamp(std::floor(v + dither), 0.0, 255.0));
}

bool Header(const std::string& dir, int scale, int w, int h) {
  const int ss = 3;  // samples per axis
  std::vector<uint8_t> pix(size_t(w) * h * 3);
  double kx = 560.0 / w, ky = 150.0 / h;
  for (int j = 0; j < h; ++j) {
    for (int i = 0; i < w; ++i) {
      Col sum{0, 0, 0};
      for (int sj = 0; sj < ss; ++sj) {
        for (int si = 0; si < ss; ++si) {
          sum = Add(sum, HeaderAt((i + (si + 0.5) / ss) * kx, (j + (sj + 0.5) / ss) * ky),
                    1.0 / (ss * ss));
        }
      }
      double dither =
          Hash(uint32_t(i) + 7919u, uint32_t(j));  // hides banding in the long gradients
      uint8_t* p = &pix[(size_t(j) * w + i) * 3];
      p[0] = Byte(sum.r, dither);
      p[1] = Byte(sum.g, dither);
      p[2] = Byte(sum.b, dither);
    }
  }
  return WritePng(dir + "/header_" + std::to_string(scale) + ".png", pix, w, h, false);
}

bool Icon(const std::string& dir, int size) {
  const int ss = 8;
  std::vector<uint8_t> pix(size_t(size) * size * 4);
  for (int j = 0; j < size; ++j) {
    for (int i = 0; i < size; ++i) {
      Col sum{0, 0, 0};
      double a = 0;
      for (int sj = 0; sj < ss; ++sj) {
        for (int si = 0; si < ss; ++si) {
          Px p = IconAt((i + (si + 0.5) / ss) / size, (j + (sj + 0.5) / ss) / size);
          sum = Add(sum, p.c, p.a);
          a += p.a;
        }
      }
      uint8_t* p = &pix[(size_t(j) * size + i) * 4];
      if (a > 0) sum = {sum.r / a, sum.g / a, sum.b / a};
      p[0] = Byte(sum.r, 0.5);
      p[1] = Byte(sum.g, 0.5);
      p[2] = Byte(sum.b, 0.5);
      p[3] = Byte(a / (ss * ss) * 255, 0.5);
    }
  }
  return WritePng(dir + "/icon_" + std::to_string(size) + ".png", pix, size, size, true);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_art OUT_DIR\n");
    return 2;
  }
  std::string dir = argv[1];
  struct {
    int scale, w, h;
  } headers[] = {{100, 560, 150},  {125, 700, 188},  {150, 840, 225}, {175, 980, 262},
                 {200, 1120, 300}, {250, 1400, 375}, {300, 1680, 450}};
  for (auto& s : headers) {
    if (!Header(dir, s.scale, s.w, s.h)) return 1;
  }
  for (int size : {16, 20, 24, 32, 40, 48, 64, 96, 128, 256}) {
    if (!Icon(dir, size)) return 1;
  }
  return 0;
}

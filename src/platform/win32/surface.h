// The hub's back buffer on Windows: a 32-bit top-down DIB section selected
// into a memory device context, so the shared raster code writes its pixels
// directly, GDI draws text into the same memory, and one BitBlt shows it.
// Window thread only.
#pragma once

#include <windows.h>

#include <cstdint>

namespace platform::win32 {

class GdiSurface {
 public:
  // Makes the memory DC (compatible with the screen), still without pixels.
  GdiSurface();
  ~GdiSurface();
  GdiSurface(const GdiSurface&) = delete;
  GdiSurface& operator=(const GdiSurface&) = delete;

  // Pixels for w × h (4 bytes each: blue, green, red, alpha; rows top-down,
  // stride 4 × w), remade only when the size changes; the old bitmap is
  // released first. Null when the system can't make the bitmap; a later
  // call tries again.
  uint8_t* Resize(int32_t w, int32_t h);

  HDC dc() const { return dc_; }
  uint8_t* bits() const { return bits_; }
  int32_t width() const { return w_; }
  int32_t height() const { return h_; }

 private:
  void release();

  HDC dc_ = nullptr;
  HBITMAP bitmap_ = nullptr;
  HGDIOBJ original_ = nullptr;  // the DC's own bitmap, put back before ours is deleted
  uint8_t* bits_ = nullptr;
  int32_t w_ = 0, h_ = 0;
};

// A BITMAPINFO for 32-bit top-down pixels of w × h.
BITMAPINFO TopDownBitmapInfo(int32_t w, int32_t h);

}  // namespace platform::win32

/*
 * Keeps one DIB section selected into a memory DC. Resize swaps it and release undoes the
 * selection, so the bitmap, its pixel pointer and the size are set and cleared together.
 */
#include "platform/win32/surface.h"

namespace platform::win32 {

BITMAPINFO TopDownBitmapInfo(int32_t w, int32_t h) {
  BITMAPINFO bi{};
  bi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  bi.bmiHeader.biWidth = w;
  bi.bmiHeader.biHeight = -h;  // negative: the first row is the top one
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 32;
  bi.bmiHeader.biCompression = BI_RGB;
  return bi;
}

GdiSurface::GdiSurface() : dc_(CreateCompatibleDC(nullptr)) {}

GdiSurface::~GdiSurface() {
  release();
  if (dc_) DeleteDC(dc_);
}

void GdiSurface::release() {
  if (!bitmap_) return;
  // GDI batches its calls; pending drawing must finish before the pixels go away.
  GdiFlush();
  SelectObject(dc_, original_);
  DeleteObject(bitmap_);
  bitmap_ = nullptr;
  original_ = nullptr;
  bits_ = nullptr;
  w_ = h_ = 0;
}

uint8_t* GdiSurface::Resize(int32_t w, int32_t h) {
  if (bits_ && w == w_ && h == h_) return bits_;
  // Happens before the checks, so pointers from earlier calls are dead even when this returns
  // null.
  release();
  if (!dc_ || w <= 0 || h <= 0) return nullptr;
  BITMAPINFO bi = TopDownBitmapInfo(w, h);
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (!bitmap || !bits) {
    if (bitmap) DeleteObject(bitmap);
    return nullptr;
  }
  bitmap_ = bitmap;
  original_ = SelectObject(dc_, bitmap_);
  bits_ = static_cast<uint8_t*>(bits);
  w_ = w;
  h_ = h;
  return bits_;
}

}  // namespace platform::win32

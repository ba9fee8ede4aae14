/*
 * Decodes PNG and other image bytes through WIC and builds window icons from the embedded art. All
 * decoding runs through decodeBgra, which yields blue-first pixels. DecodeImage swaps them to
 * red-first for the raster code, while EmbeddedIcon uses them as they are, because its bitmap
 * wants blue first. A failure comes back from DecodeImage as an error, and the two embedded-asset
 * functions reduce it to an empty optional or a null icon.
 */
#include "platform/win32/image.h"

#include <objbase.h>
#include <wincodec.h>

#include <array>
#include <cstring>
#include <string>

#include "platform/assets.h"

namespace platform::win32 {
namespace {

// Releases a COM pointer when it goes out of scope.
template <typename T>
struct Com {
  T* p = nullptr;
  ~Com() {
    if (p) p->Release();
  }
  T* operator->() const { return p; }
  // Gives the raw slot to out-parameters. It does not release a pointer already held, so fill each
  // Com once, while it is still null.
  T** operator&() { return &p; }
};

// COM for the calling thread for as long as it lives, when it wasn't set up.
struct ComScope {
  // S_FALSE (COM already set up in this mode) also counts as success and needs its own
  // CoUninitialize. When the thread runs in another mode the call fails, COM stays usable, and the
  // destructor must leave it alone.
  HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  ~ComScope() {
    if (SUCCEEDED(hr)) CoUninitialize();
  }
};

base::Error hresultError(std::string_view what, HRESULT hr) {
  return base::Errorf("{}: error {:#010x}", what, static_cast<uint32_t>(hr));
}

// Decoded pixels in blue, green, red, alpha order (straight alpha).
base::Result<gui::Image> decodeBgra(std::span<const uint8_t> data) {
  if (data.empty()) return base::Fail(base::Error("no image data"));
  // Declared before the interface pointers so that it is destroyed after them: every Release has
  // to happen while COM is still up.
  ComScope com;
  Com<IWICImagingFactory> factory;
  HRESULT hr = CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                                IID_IWICImagingFactory, reinterpret_cast<void**>(&factory));
  if (FAILED(hr)) return base::Fail(hresultError("imaging component", hr));
  Com<IWICStream> stream;
  Com<IWICBitmapDecoder> decoder;
  Com<IWICBitmapFrameDecode> frame;
  Com<IWICBitmapSource> converted;
  UINT w = 0, h = 0;
  hr = factory->CreateStream(&stream);
  if (SUCCEEDED(hr)) {
    // The stream reads straight from the caller's bytes without copying them, which is enough
    // because it is released before this function returns.
    hr = stream->InitializeFromMemory(const_cast<BYTE*>(data.data()),
                                      static_cast<DWORD>(data.size()));
  }
  if (SUCCEEDED(hr)) {
    hr = factory->CreateDecoderFromStream(stream.p, nullptr, WICDecodeMetadataCacheOnDemand,
                                          &decoder);
  }
  if (SUCCEEDED(hr)) hr = decoder->GetFrame(0, &frame);
  // Palette, grey or 16-bit sources all become 8 bits per channel here, so the code below knows
  // one layout only.
  if (SUCCEEDED(hr)) hr = WICConvertBitmapSource(GUID_WICPixelFormat32bppBGRA, frame.p, &converted);
  if (SUCCEEDED(hr)) hr = converted->GetSize(&w, &h);
  // The same 64-megapixel ceiling as the Linux decoder.
  if (SUCCEEDED(hr) && (w == 0 || h == 0 || uint64_t{w} * h > (uint64_t{1} << 26))) hr = E_FAIL;
  gui::Image img;
  if (SUCCEEDED(hr)) {
    img.w = static_cast<int32_t>(w);
    img.h = static_cast<int32_t>(h);
    // Widened before multiplying. The ceiling above keeps the buffer within 2^28 bytes, so its
    // size also fits the UINT that CopyPixels takes; 560 × 150 gives a stride of 2240 and 336000
    // bytes.
    img.rgba.resize(size_t{w} * h * 4);
    hr = converted->CopyPixels(nullptr, w * 4, static_cast<UINT>(img.rgba.size()), img.rgba.data());
  }
  if (FAILED(hr)) return base::Fail(hresultError("decode", hr));
  return img;
}

std::span<const uint8_t> asset(const std::string& name) {
  return platform::EmbeddedAsset("assets/" + name);
}

}  // namespace

base::Result<gui::Image> DecodeImage(std::span<const uint8_t> data) {
  auto img = decodeBgra(data);
  if (!img) return img;
  for (size_t i = 0; i + 3 < img->rgba.size(); i += 4) std::swap(img->rgba[i], img->rgba[i + 2]);
  return img;
}

std::optional<gui::Image> EmbeddedHeader(int scale) {
  auto img = DecodeImage(asset("header_" + std::to_string(scale) + ".png"));
  if (!img) return std::nullopt;
  return std::move(*img);
}

HICON EmbeddedIcon(int size) {
  // Must stay ascending, since the first entry that is large enough wins: 36 picks 40, while 300
  // matches none and keeps 256.
  static constexpr std::array<int, 10> kSizes = {16, 20, 24, 32, 40, 48, 64, 96, 128, 256};
  int pick = kSizes.back();
  for (int s : kSizes) {
    if (s >= size) {
      pick = s;
      break;
    }
  }
  auto img = decodeBgra(asset("icon_" + std::to_string(pick) + ".png"));
  if (!img) return nullptr;

  // A 32-bit colour bitmap carries the alpha; the mask is then unused but
  // must exist.
  BITMAPV5HEADER bh{};
  bh.bV5Size = sizeof(bh);
  bh.bV5Width = img->w;
  // Negative height means top-down rows, the order the decoder delivers, so one memcpy fills the
  // bitmap. Rows of 32-bit pixels carry no padding.
  bh.bV5Height = -img->h;
  bh.bV5Planes = 1;
  bh.bV5BitCount = 32;
  bh.bV5Compression = BI_BITFIELDS;
  bh.bV5RedMask = 0x00FF0000;
  bh.bV5GreenMask = 0x0000FF00;
  bh.bV5BlueMask = 0x000000FF;
  bh.bV5AlphaMask = 0xFF000000;
  void* bits = nullptr;
  HDC screen = GetDC(nullptr);
  HBITMAP colour = CreateDIBSection(screen, reinterpret_cast<BITMAPINFO*>(&bh), DIB_RGB_COLORS,
                                    &bits, nullptr, 0);
  ReleaseDC(nullptr, screen);
  HBITMAP mask = CreateBitmap(img->w, img->h, 1, 1, nullptr);
  HICON icon = nullptr;
  if (colour && bits && mask) {
    std::memcpy(bits, img->rgba.data(), img->rgba.size());
    ICONINFO info{};
    info.fIcon = TRUE;
    info.hbmMask = mask;
    info.hbmColor = colour;
    icon = CreateIconIndirect(&info);
  }
  // CreateIconIndirect copies both bitmaps, so ours are deleted whether or not an icon was made.
  if (colour) DeleteObject(colour);
  if (mask) DeleteObject(mask);
  return icon;
}

}  // namespace platform::win32

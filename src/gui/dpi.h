// The hub is designed in pixels at 96 DPI and drawn in device pixels: the
// length conversion, the window's outer size, the font roles the text
// renderer makes, and the choice and scaling of the header art for a DPI.
// Pure; any thread.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "gui/raster.h"

namespace gui {

// A length v in 96-DPI pixels in device pixels: v × dpi ÷ 96, rounded to the
// nearest integer with halves away from zero.
int32_t px(double v, int dpi);
// The width of rings, insets and rules: max(1, round(dpi ÷ 96)).
int32_t strokeWidth(int dpi);

// The window's fixed client width at 96 DPI, and the height it asks for.
inline constexpr int kClientWidth96 = 560;
inline constexpr int kClientHeight96 = 600;

struct Size {
  int32_t w = 0, h = 0;
  bool operator==(const Size&) const = default;
};
// The outer size to ask for a window whose client area is 560 × clientH
// pixels at 96 DPI. The window systems here put their frame outside the size
// a client asks for, so this is the client size at `dpi`.
Size outerSize(int dpi, int clientH);

// One of the twelve text styles: its name, character height in pixels at
// 96 DPI (px of it at the current DPI) and font family. Every role is made
// with normal weight; the semibold face is a family of its own.
struct FontRole {
  std::string_view name;
  double size;
  std::string_view family;
};
inline constexpr std::string_view kFamilyText = "VT Launcher Text";
inline constexpr std::string_view kFamilySemibold = "VT Launcher Semibold";
inline constexpr std::string_view kFamilyMono = "VT Launcher Mono";
inline constexpr std::array<FontRole, 12> kFontRoles = {{
    {"status", 15.5, kFamilySemibold},
    {"head", 16, kFamilySemibold},
    {"body", 13.5, kFamilyText},
    {"button", 13.5, kFamilySemibold},
    {"pct", 13, kFamilySemibold},
    {"mono", 12, kFamilyMono},
    {"small", 11.5, kFamilyText},
    {"err", 11, kFamilyMono},
    {"ver", 22, kFamilySemibold},
    {"label", 10.5, kFamilySemibold},
    {"bold", 13.5, kFamilySemibold},
    {"tag", 9.5, kFamilySemibold},
}};
// The role of that name, or null.
const FontRole* fontRole(std::string_view name);

// The header art for a DPI: the size it is shown at (W × H device pixels)
// and the smallest asset scale (percent) at least W wide, 300 above that.
struct HeaderChoice {
  int scale = 100;
  int32_t w = 0, h = 0;
  bool operator==(const HeaderChoice&) const = default;
};
HeaderChoice headerScale(int dpi);
inline constexpr std::array<int, 7> kHeaderScales = {100, 125, 150, 175, 200, 250, 300};

// The decoded header asset for a scale ("assets/header_<scale>.png"), or
// nothing when it is missing or cannot be decoded. Supplied by the platform.
using HeaderSource = std::function<std::optional<Image>(int scale)>;

// Header pixels ready to copy: `pix` in the back buffer's format, w × h, or
// empty (with w and h still set) when the asset was missing or unusable.
struct Header {
  std::vector<uint8_t> pix;
  int32_t w = 0, h = 0;
};
Header loadHeader(int dpi, const HeaderSource& source);

}  // namespace gui

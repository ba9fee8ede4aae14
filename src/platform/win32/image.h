// Images for the hub window on Windows: the embedded PNG header art and icon
// images decoded by the system's imaging component (WIC), and window icons
// made from them. Any thread that may use COM; each call sets COM up for
// itself when the thread hasn't.
#pragma once

#include <windows.h>

#include <cstdint>
#include <optional>
#include <span>

#include "base/error.h"
#include "gui/raster.h"

namespace platform::win32 {

// Decodes a PNG (or another format the system reads) to 8-bit RGBA with
// straight alpha. Errors: "no image data", "imaging component: error {hex}",
// "decode: error {hex}".
base::Result<gui::Image> DecodeImage(std::span<const uint8_t> data);

// The embedded header art for a scale in percent ("assets/header_<scale>.png"),
// decoded; nothing when it is missing or damaged. Serves as gui::HeaderSource.
std::optional<gui::Image> EmbeddedHeader(int scale);

// An icon of about size × size from the embedded icon images (the smallest
// at least that large, else the largest), or null when none can be made.
// The caller owns it (DestroyIcon).
HICON EmbeddedIcon(int size);

}  // namespace platform::win32

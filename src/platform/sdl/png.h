// PNG decoding for the window's header art and icons. Any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "base/error.h"
#include "gui/raster.h"

namespace platform::sdl {

// Decodes any PNG (every colour type and bit depth) to 8-bit RGBA with
// straight alpha. Fails on damaged data, on an empty input, on images over
// 64 megapixels, and when spng can't be loaded ("png: <cause>").
base::Result<gui::Image> DecodePng(std::span<const uint8_t> data);

// The embedded header art for a scale in percent ("assets/header_<scale>.png"),
// decoded; nothing when it is missing or damaged. Serves as gui::HeaderSource.
std::optional<gui::Image> EmbeddedHeader(int scale);

}  // namespace platform::sdl

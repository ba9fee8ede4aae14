// The files built into the executable by the build (the header art, the
// window icons and the UI fonts), found by their path under the source tree's
// assets/ folder, e.g. "assets/header_100.png". Any thread.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace platform {

// The file's bytes, which live as long as the process; empty when no such
// file was embedded.
std::span<const uint8_t> EmbeddedAsset(std::string_view name);

}  // namespace platform

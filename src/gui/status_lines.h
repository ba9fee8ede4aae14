// The status line broken into the lines it takes on the hub screen, so that
// a long failure (a path, figures, the cause) is shown whole. Pure over a
// renderer's measurements; window thread only, as the renderer is.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "gui/host.h"

namespace gui {

// `text` in lines of at most `width` pixels in `font`, broken at blanks (a
// word wider than a line is broken between characters), at most
// `maxLines` of them; whatever is left after the last goes on it whole, for
// the end ellipsis to shorten. One line for a text that fits or is empty.
std::vector<std::string> statusLines(TextRenderer& tr, std::string_view text, std::string_view font,
                                     int32_t width, size_t maxLines);

}  // namespace gui

// Reordering for display: the last step of the bidirectional algorithm,
// shared by the notes panel (which orders the pieces of a line) and the text
// renderers (which order the runs of one text).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace gui {

// The visual order, left to right, of items with these embedding levels in
// logical order: from the highest level down to the lowest odd one, every
// maximal sequence at that level or above is reversed.
std::vector<size_t> visualOrder(std::span<const uint8_t> levels);

}  // namespace gui

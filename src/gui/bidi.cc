/*
 * Computes display order from embedding levels, and supplies the plain TextRenderer versions of
 * Bidi, which puts every byte at level 0, and ClusterStarts, which starts a cluster at each rune.
 */
#include "gui/bidi.h"

#include <algorithm>
#include <numeric>
#include <string_view>

#include "base/unicode.h"
#include "gui/host.h"

namespace gui {

std::vector<size_t> visualOrder(std::span<const uint8_t> levels) {
  std::vector<size_t> order(levels.size());
  std::iota(order.begin(), order.end(), size_t(0));
  if (levels.empty()) return order;
  // Without an odd level lowestOdd stays 0xFF, the loop below doesn't run and the order stays
  // logical.
  uint8_t highest = 0, lowestOdd = 0xFF;
  for (uint8_t l : levels) {
    highest = std::max(highest, l);
    if (l & 1) lowestOdd = std::min(lowestOdd, l);
  }
  // Levels {1, 2, 2} give 0 2 1 after level 2, then 1 2 0 after level 1.
  for (int level = highest; level >= int(lowestOdd) && level > 0; --level) {
    for (size_t i = 0; i < order.size();) {
      if (levels[order[i]] < level) {
        ++i;
        continue;
      }
      size_t j = i;
      while (j < order.size() && levels[order[j]] >= level) ++j;
      std::reverse(order.begin() + std::ptrdiff_t(i), order.begin() + std::ptrdiff_t(j));
      i = j;
    }
  }
  return order;
}

BidiParagraph TextRenderer::Bidi(std::string_view paragraph) {
  return {0, std::vector<uint8_t>(paragraph.size(), 0)};
}

std::vector<size_t> TextRenderer::ClusterStarts(std::string_view text) {
  std::vector<size_t> starts;
  for (size_t at = 0; at < text.size();) {
    starts.push_back(at);
    // Steps at least one byte, so the loop ends whatever the decoder returns.
    at += std::max<size_t>(1, base::DecodeRune(text.substr(at)).second);
  }
  return starts;
}

}  // namespace gui

/*
 * Turns a trailing K, M or G into a power-of-1024 multiplier, then parses what remains as plain
 * digits.
 */
#include "base/byte_count.h"

#include <charconv>
#include <cstdint>

namespace base {

std::optional<uint64_t> ParseByteCount(std::string_view text) {
  uint64_t mult = 1;
  if (!text.empty()) {
    switch (text.back()) {
      case 'K':
      case 'k':
        mult = 1ULL << 10;
        break;
      case 'M':
      case 'm':
        mult = 1ULL << 20;
        break;
      case 'G':
      case 'g':
        mult = 1ULL << 30;
        break;
      default:
        break;
    }
    if (mult != 1) text.remove_suffix(1);
  }
  uint64_t v = 0;
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // The digits must fill the whole text, so "4MB" and a bare "K" fail; dividing here keeps the
  // product from wrapping.
  if (text.empty() || ec != std::errc() || p != text.data() + text.size() ||
      v > UINT64_MAX / mult) {
    return std::nullopt;
  }
  return v * mult;
}

}  // namespace base

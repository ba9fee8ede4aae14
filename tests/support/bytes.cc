/*
 * A seeded mt19937_64, whose sequence the C++ standard fixes, drives both generators.
 */
#include "support/bytes.h"

#include <iterator>
#include <random>

namespace support {

std::string RandomBytes(size_t n, uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::string s(n, '\0');
  for (size_t i = 0; i < n; i += 8) {
    uint64_t v = rng();
    // Shifting emits the low byte first on any CPU; with n = 10 the second draw gives only its two
    // low bytes.
    for (size_t k = 0; k < 8 && i + k < n; ++k) s[i + k] = static_cast<char>(v >> (8 * k));
  }
  return s;
}

std::string TextBytes(size_t n, uint64_t seed) {
  static const char* const kWords[] = {"the ",      "harbor ", "wind ",  "lantern ", "of ",
                                       "Vantorra ", "stone ",  "sails ", "keep ",    "north ",
                                       "and ",      "quiet ",  "river ", "map\n",    "gold ",
                                       "tower ",    "road ",   "ember "};
  std::mt19937_64 rng(seed);
  std::string s;
  s.reserve(n + 16);
  while (s.size() < n) s += kWords[rng() % std::size(kWords)];
  // Whole words overshoot n by up to eight bytes.
  s.resize(n);
  return s;
}

}  // namespace support

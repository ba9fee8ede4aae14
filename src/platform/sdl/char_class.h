// Which characters the hub's text drawing treats specially: control and
// format characters (tab, carriage return, soft hyphen, zero-width space and
// joiners, direction marks, ...) occupy no space and draw nothing, and marks
// belong to the character before them. And where a text's clusters begin:
// what a reader takes for one character, never split by drawing, font
// choice or line breaking.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

namespace platform::sdl {

// General category Cc or Cf.
bool IsInvisible(char32_t ch);
// General category Mn.
bool IsNonspacingMark(char32_t ch);
// General category Mc or Me, and Thai and Lao SARA AM.
bool IsSpacingMark(char32_t ch);

// Byte offsets of `text` (UTF-8) where a cluster begins, ascending; the
// first is 0, none for an empty text. A cluster is a character with the
// marks, joiners and emoji modifiers after it, what a zero-width joiner
// links to it, a pair of regional indicators, a Hangul syllable in jamo,
// or consonants joined by a virama (Devanagari and its neighbours).
std::vector<size_t> ClusterStarts(std::string_view text);

}  // namespace platform::sdl

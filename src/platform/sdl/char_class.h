// Which characters the hub's text drawing treats specially: control and
// format characters (tab, carriage return, soft hyphen, zero-width space and
// joiners, direction marks, ...) occupy no space and draw nothing, and
// nonspacing marks (combining accents, variation selectors) draw over the
// character before them without advancing.
#pragma once

namespace platform::sdl {

// General category Cc or Cf.
bool IsInvisible(char32_t ch);
// General category Mn.
bool IsNonspacingMark(char32_t ch);

}  // namespace platform::sdl

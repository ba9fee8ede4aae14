#include <windows.h>

#include "base/rune_class.h"

namespace base {
namespace {

// One rune as UTF-16: one unit, or a surrogate pair above U+FFFF.
int ToUtf16(char32_t r, wchar_t (&out)[2]) {
  if (r < 0x10000) {
    out[0] = static_cast<wchar_t>(r);
    return 1;
  }
  r -= 0x10000;
  out[0] = static_cast<wchar_t>(0xD800 + (r >> 10));
  out[1] = static_cast<wchar_t>(0xDC00 + (r & 0x3FF));
  return 2;
}

}  // namespace

char32_t LowerRune(char32_t r) {
  wchar_t in[2];
  wchar_t out[2];
  int n = ToUtf16(r, in);
  // The invariant locale: the same mapping whatever the user's language.
  int got =
      LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_LOWERCASE, in, n, out, 2, nullptr, nullptr, 0);
  if (got == 1 && n == 1) return static_cast<char32_t>(out[0]);
  if (got == 2 && n == 2 && out[0] >= 0xD800 && out[0] < 0xDC00 && out[1] >= 0xDC00 &&
      out[1] < 0xE000)
    return 0x10000 + ((static_cast<char32_t>(out[0]) - 0xD800) << 10) +
           (static_cast<char32_t>(out[1]) - 0xDC00);
  return r;
}

bool IsGraphicRune(char32_t r) {
  wchar_t in[2];
  int n = ToUtf16(r, in);
  WORD types[2] = {};
  if (!GetStringTypeW(CT_CTYPE1, in, n, types)) return false;
  WORD t = types[0];
  return (t & C1_DEFINED) != 0 && (t & (C1_CNTRL | C1_SPACE | C1_BLANK)) == 0;
}

}  // namespace base

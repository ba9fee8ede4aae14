#include <locale.h>
#include <wctype.h>

#include "base/rune_class.h"

namespace base {
namespace {

// The C.UTF-8 locale carries the Unicode case and class tables; it is made
// once and never freed, and the *_l functions that use it are thread-safe.
locale_t Utf8Locale() {
  static locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  return loc;
}

}  // namespace

char32_t LowerRune(char32_t r) {
  locale_t loc = Utf8Locale();
  return loc ? static_cast<char32_t>(towlower_l(static_cast<wint_t>(r), loc)) : r;
}

bool IsGraphicRune(char32_t r) {
  locale_t loc = Utf8Locale();
  return loc && iswgraph_l(static_cast<wint_t>(r), loc) != 0;
}

}  // namespace base

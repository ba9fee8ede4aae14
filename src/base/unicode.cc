/*
 * Turns UTF-8 bytes into code points and back, and builds lower-casing, trimming and printability
 * on top. ToLower and TrimSpace walk a text by the lengths DecodeRune returns, which are at least
 * 1 for a non-empty text, so the walk moves on even over invalid bytes. ASCII and white space are
 * decided here; other runes go to the platform's tables through LowerRune and IsGraphicRune.
 */
#include "base/unicode.h"

#include "base/rune_class.h"

namespace base {

std::pair<char32_t, size_t> DecodeRune(std::string_view s) {
  if (s.empty()) return {kRuneError, 0};
  auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  unsigned c0 = b(0);
  if (c0 < 0x80) return {c0, 1};
  auto cont = [&](size_t i) { return i < s.size() && (b(i) & 0xC0) == 0x80; };
  // C0 and C1 could only begin over-long forms of ASCII, so they fall through to the error at the
  // end. For C3 A9 the result is (3 << 6) | 0x29, which is 0xE9.
  if (c0 >= 0xC2 && c0 <= 0xDF) {
    if (!cont(1)) return {kRuneError, 1};
    return {((c0 & 0x1F) << 6) | (b(1) & 0x3F), 2};
  }
  if (c0 >= 0xE0 && c0 <= 0xEF) {
    if (!cont(1) || !cont(2)) return {kRuneError, 1};
    char32_t r = ((c0 & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
    // Refuses over-long forms and surrogates: E0 80 AF would otherwise decode to 0x2F, a slash.
    if (r < 0x800 || (r >= 0xD800 && r <= 0xDFFF)) return {kRuneError, 1};
    return {r, 3};
  }
  if (c0 >= 0xF0 && c0 <= 0xF4) {
    if (!cont(1) || !cont(2) || !cont(3)) return {kRuneError, 1};
    char32_t r = ((c0 & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F);
    // F4 can still lead past the last code point: F4 90 80 80 works out as 0x110000.
    if (r < 0x10000 || r > 0x10FFFF) return {kRuneError, 1};
    return {r, 4};
  }
  return {kRuneError, 1};
}

void AppendRune(std::string& out, char32_t r) {
  if (r < 0x80) {
    out.push_back(static_cast<char>(r));
  } else if (r < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (r >> 6)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  } else if (r < 0x10000) {
    // Four bits, then six and six: U+20AC gives E2 82 AC.
    out.push_back(static_cast<char>(0xE0 | (r >> 12)));
    out.push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (r >> 18)));
    out.push_back(static_cast<char>(0x80 | ((r >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  }
}

std::string ToLower(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {  // fast path
      out.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c));
      ++i;
      continue;
    }
    auto [r, len] = DecodeRune(s.substr(i));
    // A real U+FFFD in the text decodes with length 3, so length 1 marks a bad byte, which is
    // copied unchanged.
    if (r == kRuneError && len == 1) {
      out.push_back(s[i]);
    } else {
      AppendRune(out, LowerRune(r));
    }
    i += len;
  }
  return out;
}

bool IsSpace(char32_t r) {
  switch (r) {
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
    case ' ':
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return r >= 0x2000 && r <= 0x200A;
  }
}

std::string_view TrimSpace(std::string_view s) {
  while (!s.empty()) {
    auto [r, len] = DecodeRune(s);
    if (!IsSpace(r)) break;
    s.remove_prefix(len);
  }
  while (!s.empty()) {
    // Step back over one rune: at most 4 bytes, continuation bytes first.
    size_t start = s.size() - 1;
    while (start > 0 && s.size() - start < 4 &&
           (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80)
      --start;
    auto [r, len] = DecodeRune(s.substr(start));
    // The rune found must reach exactly to the end. In a space followed by a stray 0x80, the step
    // back lands on the space, whose length of 1 falls short of 2, so trimming stops and both
    // bytes stay.
    if (start + len != s.size() || !IsSpace(r)) break;
    s.remove_suffix(len);
  }
  return s;
}

bool IsPrintable(char32_t r) {
  if (r == ' ') return true;
  if (r < 0x80) return r > 0x20 && r < 0x7F;
  // The IsSpace test still excludes a space such as U+00A0 if the platform's table counts it as
  // graphic.
  return IsGraphicRune(r) && !IsSpace(r);
}

}  // namespace base

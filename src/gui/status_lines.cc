#include "gui/status_lines.h"

namespace gui {
namespace {

// The length of the first UTF-8 character of `s`.
size_t charLength(std::string_view s) {
  size_t n = 1;
  while (n < s.size() && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) ++n;
  return n;
}

// How much of `rest` fits in `width` on one line: up to a blank where one
// fits, else as many characters as fit, at least one.
size_t fitting(TextRenderer& tr, std::string_view rest, std::string_view font, int32_t width) {
  size_t best = 0;
  for (size_t at = rest.find(' '); at != std::string_view::npos; at = rest.find(' ', at + 1)) {
    if (tr.TextWidth(font, rest.substr(0, at)) > width) break;
    best = at;
  }
  if (best > 0) return best;
  size_t n = charLength(rest);
  while (n < rest.size()) {
    size_t next = n + charLength(rest.substr(n));
    if (tr.TextWidth(font, rest.substr(0, next)) > width) break;
    n = next;
  }
  return n;
}

}  // namespace

std::vector<std::string> statusLines(TextRenderer& tr, std::string_view text, std::string_view font,
                                     int32_t width, size_t maxLines) {
  std::vector<std::string> lines;
  std::string_view rest = text;
  while (lines.size() + 1 < maxLines && tr.TextWidth(font, rest) > width) {
    size_t n = fitting(tr, rest, font, width);
    lines.emplace_back(rest.substr(0, n));
    rest.remove_prefix(n);
    while (rest.starts_with(' ')) rest.remove_prefix(1);
  }
  lines.emplace_back(rest);
  return lines;
}

}  // namespace gui

#include "hub/markdown.h"

#include <re2/re2.h>

#include <algorithm>

#include "base/unicode.h"

namespace hub {
namespace {

// The five patterns, compiled once and then only read, which RE2 allows from
// any number of threads. They run in Latin-1 mode: every pattern is ASCII, so
// on valid UTF-8 the matches are the same as in UTF-8 mode, and a stray
// invalid byte is still matched by "." and negated classes (as one
// replacement character would be) instead of making a whole line fail.
class Patterns {
 public:
  static const Patterns& Get() {
    static const Patterns p;
    return p;
  }

  RE2 heading{R"(^(#{1,6})\s+(.*?)\s*#*\s*$)", Options()};
  RE2 bullet{R"(^(\s*)[-*+]\s+(.*)$)", Options()};
  RE2 numbered{R"(^(\s*)(\d{1,3})[.)]\s+(.*)$)", Options()};
  RE2 rule{R"(^\s*([-*_])(\s*[-*_]){2,}\s*$)", Options()};
  RE2 link{R"(\[([^\]]*)\]\([^)]*\))", Options()};

 private:
  Patterns() = default;
  static RE2::Options Options() {
    RE2::Options o;
    o.set_encoding(RE2::Options::EncodingLatin1);
    return o;
  }
};

std::string_view View(const re2::StringPiece& p) { return {p.data(), p.size()}; }

// The block being gathered: its pieces are joined as they come, one space
// between each two.
class Builder {
 public:
  void Open(mdKind kind, int level, std::string_view marker, std::string_view piece) {
    Close();
    open_ = true;
    block_ = mdBlock{.Kind = kind, .Level = level, .Marker = std::string(marker), .Spans = {}};
    text_.assign(piece);
  }
  // A continuation line, or the first line of a paragraph.
  void Add(std::string_view piece) {
    if (!open_) {
      Open(mdPara, 0, "", piece);
      return;
    }
    text_ += ' ';
    text_ += piece;
  }
  void Close() {
    if (!open_) return;
    open_ = false;
    block_.Spans = inlineSpans(text_);
    if (!block_.Spans.empty()) blocks_.push_back(std::move(block_));
  }
  std::vector<mdBlock> Take() {
    Close();
    return std::move(blocks_);
  }

 private:
  bool open_ = false;
  mdBlock block_;
  std::string text_;
  std::vector<mdBlock> blocks_;
};

void ParseLine(std::string_view line, const Patterns& re, Builder& b) {
  std::string_view t = base::TrimSpace(line);
  if (t.empty()) {
    b.Close();
    return;
  }
  // Every line pattern starts with optional \s and then a fixed set of
  // characters; looking at that first character first spares most lines of
  // ordinary text four regular-expression runs without changing any result.
  size_t lead = line.find_first_not_of(" \t\n\f\r");
  char first = lead == std::string_view::npos ? '\0' : line[lead];
  bool bulletChar = first == '-' || first == '*' || first == '+';
  re2::StringPiece g1, g2, g3;
  if ((bulletChar || first == '_') && RE2::PartialMatch(line, re.rule)) {
    // "* * *" is a rule by shape but a bullet item by the bullet rule; the
    // appended word tells the two apart.
    std::string probe(line);
    probe += " x";
    if (!RE2::PartialMatch(probe, re.bullet)) {
      b.Close();
      return;
    }
  }
  if (t.front() == '#' && RE2::PartialMatch(t, re.heading, &g1, &g2)) {
    b.Open(mdHeading, static_cast<int>(g1.size()), "", base::TrimSpace(View(g2)));
    b.Close();  // a heading never continues on the next line
    return;
  }
  if (bulletChar && RE2::PartialMatch(line, re.bullet, &g1, &g2)) {
    b.Open(mdItem, indentLevel(View(g1)), "\u2022", base::TrimSpace(View(g2)));
    return;
  }
  if (first >= '0' && first <= '9' && RE2::PartialMatch(line, re.numbered, &g1, &g2, &g3)) {
    std::string marker(View(g2));
    marker += '.';
    b.Open(mdItem, indentLevel(View(g1)), marker, base::TrimSpace(View(g3)));
    return;
  }
  b.Add(t);
}

}  // namespace

std::vector<mdBlock> parseMarkdown(std::string_view text) {
  const Patterns& re = Patterns::Get();
  Builder b;
  // Lines end at a line feed; a carriage return right before it belongs to
  // the line break, any other one stays in its line.
  for (;;) {
    size_t nl = text.find('\n');
    if (nl == std::string_view::npos) {
      ParseLine(text, re, b);
      break;
    }
    std::string_view line = text.substr(0, nl);
    if (line.ends_with('\r')) line.remove_suffix(1);
    ParseLine(line, re, b);
    text.remove_prefix(nl + 1);
  }
  return b.Take();
}

std::vector<mdSpan> inlineSpans(std::string_view text) {
  std::string buf(text);
  RE2::GlobalReplace(&buf, Patterns::Get().link, R"(\1)");
  std::erase(buf, '`');

  std::string_view s = buf;
  constexpr auto npos = std::string_view::npos;
  std::vector<mdSpan> spans;
  bool bold = false;
  // The next occurrence of each marker is kept until it is passed, so a text
  // full of one marker and none of the other is still scanned only once.
  size_t star = s.find("**");
  size_t under = s.find("__");
  size_t pos = 0;
  while (pos < s.size()) {
    if (star != npos && star < pos) star = s.find("**", pos);
    if (under != npos && under < pos) under = s.find("__", pos);
    size_t m = std::min(star, under);
    if (m == npos) {
      appendSpan(spans, s.substr(pos), bold);
      break;
    }
    appendSpan(spans, s.substr(pos, m - pos), bold);
    pos = m + 2;
    bold = !bold;
  }
  return spans;
}

void appendSpan(std::vector<mdSpan>& spans, std::string_view text, bool bold) {
  if (text.empty()) return;
  if (!spans.empty() && spans.back().Bold == bold) {
    spans.back().Text += text;
  } else {
    spans.push_back(mdSpan{std::string(text), bold});
  }
}

int indentLevel(std::string_view ws) {
  size_t n = 0;
  for (char c : ws) n += c == '\t' ? 2 : 1;
  return static_cast<int>(std::min<size_t>(n / 2, 3));
}

}  // namespace hub

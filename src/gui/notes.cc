/*
 * Turns release-note entries into positioned text and shape operations, working from top to
 * bottom. layoutChangelog places an entry's head line, parses its notes into blocks and passes
 * their spans to wrap, which returns the y where the next block continues. wrap splits the text
 * with wrapTokens and measures it through textWidth. The operations are painted in list order, so
 * their sequence decides what lies on top.
 */
#include "gui/notes.h"

#include <algorithm>

#include "gui/dpi.h"
#include "gui/palette.h"

namespace gui {
namespace {

// The white space of the word-splitting rule: \s of the RE2 syntax.
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

constexpr unsigned kLine = kTextSingleLine | kTextVCenter | kTextNoClip;               // 0x124
constexpr unsigned kLineCentred = kLine | kTextCenter;                                 // 0x125
constexpr unsigned kLineRight = kTextSingleLine | kTextVCenter | kTextRight;           // 0x26
constexpr unsigned kLineEllipsis = kTextSingleLine | kTextVCenter | kTextEndEllipsis;  // 0x8024

constexpr std::string_view kNoNotes = "No release notes for this version.";

clOp textOp(Rect r, std::string_view s, std::string_view font, uint32_t col, unsigned flags) {
  return clOp{clText, r, std::string(s), std::string(font), col, flags};
}

clOp shapeOp(clKind kind, Rect r, uint32_t col) { return clOp{kind, r, {}, {}, col, 0}; }

}  // namespace

int32_t textWidth(TextRenderer& tr, std::string_view text, std::string_view font) {
  if (text.empty() || text.find('\0') != std::string_view::npos) return 0;
  return tr.TextWidth(font, text);
}

std::vector<std::string_view> wrapTokens(std::string_view s) {
  std::vector<std::string_view> out;
  size_t i = 0;
  // A byte is either blank or not, so one of the two scans moves on each pass. The loop therefore
  // ends and no token is empty, which wrap relies on when it calls front().
  while (i < s.size()) {
    size_t j = i;
    while (j < s.size() && !isBlank(s[j])) ++j;
    while (j < s.size() && isBlank(s[j])) ++j;
    out.push_back(s.substr(i, j - i));
    i = j;
  }
  return out;
}

int32_t wrap(TextRenderer& tr, int dpi, std::vector<clOp>& ops, std::span<const hub::mdSpan> spans,
             int32_t left, int32_t right, int32_t top, int32_t lineH, std::string_view font,
             std::string_view boldFont, uint32_t col, uint32_t boldCol) {
  const int32_t pad = px(4, dpi);
  // The position carries over from span to span, so a bold run goes on in the same line, even in
  // the middle of a word.
  int32_t x = left, y = top;
  for (const hub::mdSpan& span : spans) {
    std::string_view f = span.Bold ? boldFont : font;
    uint32_t c = span.Bold ? boldCol : col;
    for (std::string_view tok : wrapTokens(span.Text)) {
      int32_t w = textWidth(tr, tok, f);
      // The fit is tested only after something has been placed on the line. A word wider than the
      // whole line is thus put at the left edge and runs over, instead of leaving an empty line
      // before it.
      if (x > left) {
        size_t end = tok.find_last_not_of(" \t");
        std::string_view visible =
            end == std::string_view::npos ? std::string_view() : tok.substr(0, end + 1);
        // Trailing blanks may hang past the right edge. With 7 pixels per byte, "cccc " at x 70
        // ends visibly at 98 and fits a limit of 98, although its advance reaches 105.
        int32_t vw = visible.size() == tok.size() ? w : textWidth(tr, visible, f);
        if (x + vw > right) {
          x = left;
          y += lineH;
        }
      }
      // A token that begins with a blank is blank throughout, so its first byte is enough to drop
      // it at the start of a line.
      if (x == left && isBlank(tok.front())) continue;
      // The padding widens the rectangle but not the advance, so neighbouring rectangles overlap
      // by that much.
      ops.push_back(textOp({x, y, x + w + pad, y + lineH}, tok, f, c, kLine));
      x += w;
    }
  }
  // Spans that yield no tokens still take up one line.
  return y + lineH;
}

ChangelogLayout layoutChangelog(TextRenderer& tr, int dpi,
                                std::span<const hub::ChangeEntry> entries, std::string_view note,
                                int32_t width) {
  auto P = [dpi](double v) { return px(v, dpi); };
  const int32_t L = P(16), R = width - P(14);
  ChangelogLayout out;
  if (entries.empty()) {
    out.ops.push_back(
        textOp({P(16), P(14), width - P(14), P(40)}, note, "body", palette::kMuted, kLineEllipsis));
    out.contentH = P(48);
    return out;
  }

  std::vector<clOp>& ops = out.ops;
  // Top of the current entry. It moves to the previous entry's bottom, so bands of neighbouring
  // new entries touch.
  int32_t e = P(6);
  for (size_t i = 0; i < entries.size(); ++i) {
    const hub::ChangeEntry& en = entries[i];
    // Remembers where this entry's operations begin, because its band can be sized only once the
    // notes are wrapped.
    const size_t first = ops.size();
    const int32_t d = e + P(10);

    const int32_t hw = textWidth(tr, en.Version, "head");
    ops.push_back(textOp({L, d, L + hw + P(4), d + P(24)}, en.Version, "head",
                         en.New ? palette::kAccentLight : palette::kBright, kLine));

    std::string_view tag;
    clKind tagShape = clPill;
    uint32_t tagCol = 0;
    // An entry that is both new and current gets the NEW tag.
    if (en.New) {
      tag = "NEW";
      tagCol = palette::kOnAccent;
    } else if (en.Current) {
      tag = "INSTALLED";
      tagShape = clPillOutline;
      tagCol = palette::kSoft;
    }
    if (!tag.empty()) {
      const int32_t tw = textWidth(tr, tag, "tag");
      const int32_t x0 = L + hw + P(10);
      // The tag is centred in 14 pixels of extra width, 7 on either side at 96 DPI. With a version
      // 35 wide, "NEW" at 21 wide gives 61 to 96.
      const Rect r{x0, d + P(4), x0 + tw + P(14), d + P(20)};
      ops.push_back(shapeOp(tagShape, r, palette::kAccent));
      ops.push_back(textOp(r, tag, "tag", tagCol, kLineCentred));
    }

    if (!en.Date.empty()) {
      ops.push_back(textOp({L, d, R, d + P(24)}, en.Date, "small", palette::kMuted, kLineRight));
    }

    std::vector<hub::mdBlock> blocks = hub::parseMarkdown(en.Notes);
    int32_t y = d + P(30);
    if (blocks.empty()) {
      const hub::mdSpan plain{std::string(kNoNotes), false};
      y = wrap(tr, dpi, ops, {&plain, 1}, L, R, y, P(19), "body", "bold", palette::kMuted,
               palette::kMuted);
    }
    for (size_t k = 0; k < blocks.size(); ++k) {
      const hub::mdBlock& b = blocks[k];
      // The first block gets no gap. At 96 DPI a later heading stands 5 + 4 pixels below the block
      // before it.
      if (k > 0) y += P(5);
      switch (b.Kind) {
        case hub::mdHeading: {
          if (k > 0) y += P(4);
          const bool top = b.Level == 1;
          std::string_view f = top ? "head" : "bold";
          y = wrap(tr, dpi, ops, b.Spans, L, R, y, top ? P(22) : P(20), f, f, palette::kBright,
                   palette::kBright);
          break;
        }
        case hub::mdItem: {
          const int32_t x = L + b.Level * P(16);
          // A bullet has a fixed cell, while a number's cell grows with its text so that a longer
          // one does not run into the words.
          const int32_t cell =
              b.Marker == "\u2022" ? P(16) : textWidth(tr, b.Marker, "body") + P(8);
          ops.push_back(
              textOp({x, y, x + cell, y + P(19)}, b.Marker, "body", palette::kAccent, kLine));
          // Wrapped lines hang at the text's left edge, not under the marker.
          y = wrap(tr, dpi, ops, b.Spans, x + cell, R, y, P(19), "body", "bold", palette::kSoft,
                   palette::kBright);
          break;
        }
        case hub::mdPara:
        default:
          y = wrap(tr, dpi, ops, b.Spans, L, R, y, P(19), "body", "bold", palette::kSoft,
                   palette::kBright);
          break;
      }
    }

    const int32_t bottom = y + P(14);
    if (en.New) {
      // Under everything of this entry, so its shapes paint over the band.
      const clOp band[] = {shapeOp(clRect, {0, e, width, bottom}, palette::kNewEntry),
                           shapeOp(clRect, {0, e, P(3), bottom}, palette::kAccent)};
      ops.insert(ops.begin() + static_cast<std::ptrdiff_t>(first), std::begin(band),
                 std::end(band));
    }
    // Consecutive new entries make one band without lines between them.
    if (i + 1 < entries.size() && !(en.New && entries[i + 1].New)) {
      // The rule adds no height, since the next entry starts at the same bottom. The minimum of 1
      // matters below 48 DPI, where P(1) rounds to 0.
      ops.push_back(shapeOp(clRect, {L, bottom, R, bottom + std::max(1, P(1))}, palette::kRule));
    }
    e = bottom;
  }
  out.contentH = e + P(6);
  return out;
}

}  // namespace gui

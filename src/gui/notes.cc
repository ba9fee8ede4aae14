/*
 * Turns changelog entries into a flat display list in one pass from top to bottom. For each entry
 * the head line, tag and date are placed first, then every markdown block goes through wrap, which
 * returns the y where the next block starts. Inside wrap, words are measured in logical order to
 * choose the line breaks, while LineBuilder collects the pieces of the pending line and writes
 * them in visual order when it is flushed. Later operations paint over earlier ones, so their
 * order in the list matters.
 */
#include "gui/notes.h"

#include <algorithm>

#include "gui/bidi.h"
#include "gui/dpi.h"
#include "gui/palette.h"

namespace gui {
namespace {

// The white space of the word-splitting rule: \s of the RE2 syntax.
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

// These lines are not clipped: a run's rectangle is its measured advance plus a little padding,
// and glyphs may reach past it. The right-aligned date and the note with an ellipsis do stay
// inside their rectangles.
constexpr unsigned kLine = kTextSingleLine | kTextVCenter | kTextNoClip;               // 0x124
constexpr unsigned kLineCentred = kLine | kTextCenter;                                 // 0x125
constexpr unsigned kLineRight = kTextSingleLine | kTextVCenter | kTextRight;           // 0x26
constexpr unsigned kLineEllipsis = kTextSingleLine | kTextVCenter | kTextEndEllipsis;  // 0x8024

constexpr std::string_view kNoNotes = "No release notes for this version.";

clOp textOp(Rect r, std::string_view s, std::string_view font, uint32_t col, unsigned flags) {
  return clOp{clText, r, std::string(s), std::string(font), col, flags};
}

// Shapes leave the text fields empty and the flags 0, so that comparing two operations depends
// only on kind, rectangle and colour.
clOp shapeOp(clKind kind, Rect r, uint32_t col) { return clOp{kind, r, {}, {}, col, 0}; }

}  // namespace

int32_t textWidth(TextRenderer& tr, std::string_view text, std::string_view font) {
  if (text.empty() || text.find('\0') != std::string_view::npos) return 0;
  return tr.TextWidth(font, text);
}

std::vector<std::string_view> wrapTokens(std::string_view s) {
  // The tokens are views into `s` that cover it without gaps. wrap relies on this when it derives
  // a token's byte offset from its data pointer, so they must not become copies.
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < s.size()) {
    size_t j = i;
    while (j < s.size() && !isBlank(s[j])) ++j;
    while (j < s.size() && isBlank(s[j])) ++j;
    out.push_back(s.substr(i, j - i));
    i = j;
  }
  return out;
}

namespace {

// One piece of a line: a run of one span at one embedding level.
struct Piece {
  std::string text;
  std::string_view font;
  uint32_t col = 0;
  uint8_t level = 0;
  int32_t w = 0;
};

// Lays out the words of one paragraph into lines: words flow in logical
// order, each line is then put in visual order and aligned to the edge its
// paragraph starts from.
class LineBuilder {
 public:
  // `ops` and `bidi` are held by reference and must outlive the builder.
  LineBuilder(TextRenderer& tr, int dpi, std::vector<clOp>& ops, const BidiParagraph& bidi,
              int32_t left, int32_t right, int32_t lineH)
      : tr_(tr),
        ops_(ops),
        bidi_(bidi),
        left_(left),
        right_(right),
        lineH_(lineH),
        pad_(px(4, dpi)) {}

  // Appends `text`, which starts at byte `at` of the paragraph, to the line;
  // returns its advance.
  int32_t add(std::string_view text, size_t at, std::string_view font, uint32_t col) {
    int32_t w = 0;
    for (size_t i = 0; i < text.size();) {
      // A word is split wherever the level changes, because each piece is drawn in a single
      // direction. In an English line, a Hebrew word followed by a blank and an English word gives
      // one piece of level 1 and a blank of level 0.
      const uint8_t level = levelAt(at + i);
      size_t j = i + 1;
      while (j < text.size() && levelAt(at + j) == level) ++j;
      Piece p{std::string(text.substr(i, j - i)), font, col, level, 0};
      p.w = textWidth(tr_, p.text, font);
      w += p.w;
      line_.push_back(std::move(p));
      i = j;
    }
    return w;
  }

  // Writes the pending line at `y`.
  void flush(int32_t y) {
    if (line_.empty()) return;
    // Blanks at the end of a line take the paragraph's direction.
    Piece& last = line_.back();
    // Without this split, a right-to-left word ending a left-to-right line would have its trailing
    // blanks drawn on its left, shifting the word away from the text before it. A piece of blanks
    // only is left as it is.
    const size_t end = last.text.find_last_not_of(" \t");
    if (last.level != bidi_.level && end != std::string::npos && end + 1 < last.text.size()) {
      Piece blanks{last.text.substr(end + 1), last.font, last.col, bidi_.level, 0};
      last.text.resize(end + 1);
      last.w = textWidth(tr_, last.text, last.font);
      blanks.w = textWidth(tr_, blanks.text, blanks.font);
      // This may reallocate the vector, so `last` must not be used after it.
      line_.push_back(std::move(blanks));
    }
    std::vector<uint8_t> levels;
    int32_t total = 0;
    for (const Piece& p : line_) {
      levels.push_back(p.level);
      total += p.w;
    }
    // A right-to-left line ends at the right edge: 63 pixels of text with the edge at 100 start at
    // x = 37. Trailing blanks are part of the total.
    int32_t x = (bidi_.level & 1) ? right_ - total : left_;
    for (size_t i : visualOrder(levels)) {
      Piece& p = line_[i];
      const unsigned flags = kLine | ((p.level & 1) ? kTextRtlReading : 0u);
      // The rectangle is wider than the advance by the padding, but x moves on by the advance
      // alone, so neighbouring rectangles overlap slightly and the text does not drift.
      ops_.push_back(clOp{clText,
                          {x, y, x + p.w + pad_, y + lineH_},
                          std::move(p.text),
                          std::string(p.font),
                          p.col,
                          flags});
      x += p.w;
    }
    line_.clear();
  }

 private:
  // Bytes beyond the renderer's levels take the paragraph's level, so a short or empty result
  // still lays out.
  uint8_t levelAt(size_t i) const {
    return i < bidi_.levels.size() ? bidi_.levels[i] : bidi_.level;
  }

  TextRenderer& tr_;
  std::vector<clOp>& ops_;
  const BidiParagraph& bidi_;
  const int32_t left_, right_, lineH_, pad_;
  std::vector<Piece> line_;
};

std::string paragraphOf(std::span<const hub::mdSpan> spans) {
  std::string all;
  for (const hub::mdSpan& span : spans) all += span.Text;
  return all;
}

// The longest run of whole clusters of `text` from its start that fits in
// `room`; at least one cluster.
size_t fittingPrefix(TextRenderer& tr, std::string_view text, std::string_view font, int32_t room) {
  const std::vector<size_t> starts = tr.ClusterStarts(text);
  // The first cluster is accepted without being measured. This guarantees progress in wrap even
  // when the room is narrower than one cluster.
  size_t fit = starts.size() > 1 ? starts[1] : text.size();
  for (size_t k = 2; k <= starts.size(); ++k) {
    const size_t end = k < starts.size() ? starts[k] : text.size();
    // The whole prefix is measured again each time instead of adding up cluster widths, since the
    // advance of a text need not equal the sum of its parts.
    if (textWidth(tr, text.substr(0, end), font) > room) break;
    fit = end;
  }
  return fit;
}

}  // namespace

int32_t wrap(TextRenderer& tr, int dpi, std::vector<clOp>& ops, std::span<const hub::mdSpan> spans,
             int32_t left, int32_t right, int32_t top, int32_t lineH, std::string_view font,
             std::string_view boldFont, uint32_t col, uint32_t boldCol) {
  // The levels are resolved over all spans joined together, so a change to bold in the middle of a
  // sentence does not alter its direction. `at` then maps each span back to its bytes in that
  // joined text.
  const BidiParagraph bidi = tr.Bidi(paragraphOf(spans));
  LineBuilder line(tr, dpi, ops, bidi, left, right, lineH);
  int32_t x = left, y = top;
  size_t at = 0;  // of the span in the paragraph
  for (const hub::mdSpan& span : spans) {
    std::string_view f = span.Bold ? boldFont : font;
    uint32_t c = span.Bold ? boldCol : col;
    for (std::string_view tok : wrapTokens(span.Text)) {
      const size_t tokAt = at + size_t(tok.data() - span.Text.data());
      // A tab separates words as a blank does, and is as wide as one.
      std::string text(tok);
      // One byte replaces one byte, so offsets into the paragraph's levels stay valid.
      std::replace(text.begin(), text.end(), '\t', ' ');
      const size_t end = text.find_last_not_of(' ');
      std::string_view visible =
          end == std::string::npos ? std::string_view() : std::string_view(text).substr(0, end + 1);
      const int32_t vw = textWidth(tr, visible, f);
      // Only the visible part has to fit: with x at 70, a 28-pixel word fits a right edge of 98
      // but not 97, whatever blanks follow it. At the start of a line no break is made, as it
      // would only leave an empty line.
      if (x > left && x + vw > right) {
        line.flush(y);
        x = left;
        y += lineH;
      }
      // Only a token made entirely of blanks begins with one. It is dropped at the start of a line
      // but kept in the middle, where it is the gap between two spans.
      if (x == left && isBlank(tok.front())) continue;
      // A word longer than the line is cut between clusters, each part on a
      // line of its own.
      size_t done = 0;
      // A word that is too wide always gets here at the start of a line, because the check above
      // has already moved it. With 7-pixel letters and 100 pixels of room, a 20-letter word gives
      // a part of 14 letters (98 pixels); the other 6 stay pending so that following words can
      // join them.
      for (int32_t rest = vw; rest > right - x && done < visible.size();) {
        const size_t cut = done + fittingPrefix(tr, visible.substr(done), f, right - x);
        if (cut >= visible.size()) break;
        line.add(visible.substr(done, cut - done), tokAt + done, f, c);
        line.flush(y);
        x = left;
        y += lineH;
        done = cut;
        rest = textWidth(tr, visible.substr(done), f);
      }
      x += line.add(std::string_view(text).substr(done), tokAt + done, f, c);
    }
    at += span.Text.size();
  }
  // The last line is still pending here. Spans without visible text also take up one line height.
  line.flush(y);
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
  int32_t e = P(6);
  for (size_t i = 0; i < entries.size(); ++i) {
    const hub::ChangeEntry& en = entries[i];
    // Remembered as an index because appending operations may reallocate the vector; a new entry's
    // band is inserted at this position later.
    const size_t first = ops.size();
    const int32_t d = e + P(10);

    const int32_t hw = textWidth(tr, en.Version, "head");
    ops.push_back(textOp({L, d, L + hw + P(4), d + P(24)}, en.Version, "head",
                         en.New ? palette::kAccentLight : palette::kBright, kLine));

    std::string_view tag;
    clKind tagShape = clPill;
    uint32_t tagCol = 0;
    // An entry that is both new and current is tagged as new only.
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
      // Spacing goes before each block but the first, so it never adds to the gap below the head
      // line or at the entry's end.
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
          const int32_t indent = b.Level * P(16);
          // A bullet gets a fixed 16-unit cell, while a number's cell grows with its text so that
          // "10." does not run into the words after it.
          const int32_t cell =
              b.Marker == "\u2022" ? P(16) : textWidth(tr, b.Marker, "body") + P(8);
          // Wrapped lines hang at the text's edge, not under the marker; a
          // right-to-left item has its marker and indent on the right.
          if (tr.Bidi(paragraphOf(b.Spans)).level & 1) {
            const int32_t x = R - indent;
            ops.push_back(textOp({x - cell, y, x, y + P(19)}, b.Marker, "body", palette::kAccent,
                                 kLine | kTextRight));
            y = wrap(tr, dpi, ops, b.Spans, L, x - cell, y, P(19), "body", "bold", palette::kSoft,
                     palette::kBright);
            break;
          }
          const int32_t x = L + indent;
          ops.push_back(
              textOp({x, y, x + cell, y + P(19)}, b.Marker, "body", palette::kAccent, kLine));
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
      // The fill comes before the accent strip, so the strip stays visible on top of it.
      ops.insert(ops.begin() + static_cast<std::ptrdiff_t>(first), std::begin(band),
                 std::end(band));
    }
    // Consecutive new entries make one band without lines between them.
    if (i + 1 < entries.size() && !(en.New && entries[i + 1].New)) {
      // The rule takes no height of its own: the next entry starts at `bottom` too. It is at least
      // one pixel thick even if scaling rounds to 0.
      ops.push_back(shapeOp(clRect, {L, bottom, R, bottom + std::max(1, P(1))}, palette::kRule));
    }
    e = bottom;
  }
  out.contentH = e + P(6);
  return out;
}

}  // namespace gui

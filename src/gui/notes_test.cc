/*
 * Checks the notes layout by comparing display lists with exact coordinates. The fake renderer
 * gives every byte 7 pixels, so each expected x can be derived by counting bytes, and a run's
 * rectangle ends 4 pixels after its advance at 96 DPI. The tests go from the tokenizer through
 * line wrapping and visual ordering to whole entries, where most look up operations by their text
 * and the rest rely on their position in the list. Colours and flags are written as numbers, so a
 * change to the palette or the flag constants shows up here as well.
 */
#include "gui/notes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>

#include "gui/bidi.h"
#include "gui/dpi.h"
#include "gui/fake_host.h"

namespace gui {

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of clOp
// and outside the unnamed one. Without it a failed comparison would print raw bytes.
void PrintTo(const clOp& op, std::ostream* os) {
  *os << "{kind " << op.kind << ", (" << op.r.l << "," << op.r.t << "," << op.r.r << "," << op.r.b
      << "), \"" << op.s << "\", " << op.font << ", 0x" << std::hex << op.col << ", 0x" << op.flags
      << std::dec << "}";
}

namespace {

hub::ChangeEntry entry(std::string version, std::string date, std::string notes, bool isNew = false,
                       bool current = false) {
  return hub::ChangeEntry{std::move(version), std::move(date), std::move(notes), isNew, current};
}

// The default flags are those of an ordinary left-aligned line: single line, vertically centred,
// not clipped.
clOp text(Rect r, std::string s, std::string font, uint32_t col, unsigned flags = 0x124) {
  return clOp{clText, r, std::move(s), std::move(font), col, flags};
}

clOp shape(clKind k, Rect r, uint32_t col) { return clOp{k, r, "", "", col, 0}; }

// The text operations whose text is `s`.
std::vector<clOp> textsOf(const ChangelogLayout& lay, std::string_view s) {
  // The whole text must match. A word followed by another on its line carries its trailing blank,
  // so it has to be looked up with that blank.
  std::vector<clOp> out;
  for (const clOp& op : lay.ops)
    if (op.kind == clText && op.s == s) out.push_back(op);
  return out;
}

TEST(WrapTokens, WordsKeepTheirTrailingBlanks) {
  struct Case {
    std::string_view in;
    std::vector<std::string_view> want;
  };
  // Joining the wanted tokens gives back the input in every case. Blanks form a token of their own
  // only at the very start; a mixed run such as "\r\f" stays with the word before it.
  const Case cases[] = {
      {"", {}},
      {"one", {"one"}},
      {"one two  three", {"one ", "two  ", "three"}},
      {"  lead", {"  ", "lead"}},
      {"tab\tand\nline\r\fend ", {"tab\t", "and\n", "line\r\f", "end "}},
      {"\u00a0nbsp", {"\u00a0nbsp"}},  // only ASCII white space separates
      {"   ", {"   "}},
  };
  for (const Case& c : cases) EXPECT_EQ(wrapTokens(c.in), c.want) << c.in;
}

struct WrapTest : ::testing::Test {
  FakeRenderer tr;  // 7 pixels per byte
  std::vector<clOp> ops;
  // The left edge and the top are 0 and lines are 19 high, so the result is 19 times the number of
  // lines. Operations are appended to `ops`, so a test that wraps twice has to clear it in
  // between.
  int32_t run(std::vector<hub::mdSpan> spans, int32_t right) {
    return wrap(tr, 96, ops, spans, 0, right, 0, 19, "body", "bold", 0x111111, 0x222222);
  }
};

TEST_F(WrapTest, TrailingBlanksCountForTheAdvanceButNotTheFit) {
  // Three 5-byte tokens; the last one's visible part ends exactly at 98.
  EXPECT_EQ(run({{"aaaa bbbb cccc ", false}}, 98), 19);
  // Each token advances 5 × 7 = 35 pixels and its rectangle is 39 wide. The third starts at 70,
  // and its four letters end at 70 + 28 = 98.
  EXPECT_EQ(ops, (std::vector<clOp>{text({0, 0, 39, 19}, "aaaa ", "body", 0x111111),
                                    text({35, 0, 74, 19}, "bbbb ", "body", 0x111111),
                                    text({70, 0, 109, 19}, "cccc ", "body", 0x111111)}));
  ops.clear();
  // One pixel less and the third word moves to a second line, although the blank after it would
  // not have fitted in the first case either.
  EXPECT_EQ(run({{"aaaa bbbb cccc ", false}}, 97), 38);
  EXPECT_EQ(ops.back(), text({0, 19, 39, 38}, "cccc ", "body", 0x111111));
}

TEST_F(WrapTest, BoldRunsContinueTheLine) {
  run({{"Fixed ", false}, {"crash", true}, {" on start", false}}, 200);
  // The blank that opens the third span is a token of its own. Being in the middle of a line it is
  // kept, and it fills the gap from 77 to 84 between the bold word and the next one.
  EXPECT_EQ(ops, (std::vector<clOp>{text({0, 0, 46, 19}, "Fixed ", "body", 0x111111),
                                    text({42, 0, 81, 19}, "crash", "bold", 0x222222),
                                    text({77, 0, 88, 19}, " ", "body", 0x111111),
                                    text({84, 0, 109, 19}, "on ", "body", 0x111111),
                                    text({105, 0, 144, 19}, "start", "body", 0x111111)}));
}

TEST_F(WrapTest, LongWordsBreakBetweenClustersAndLinesNeverStartWithBlanks) {
  const std::string longWord(20, 'w');  // 140 pixels on a 100-pixel line: 14 fit
  // The two leading blanks are dropped. The long word does not fit after "x ", so it moves to the
  // second line and is cut there: 14 letters take 98 of the 100 pixels. The last 6 take 42 pixels
  // on the third line, where the bold blanks follow at 42 and "z" at 63. Three lines give 57.
  EXPECT_EQ(run({{"  x " + longWord, false}, {"   z", true}}, 100), 57);
  EXPECT_EQ(ops, (std::vector<clOp>{text({0, 0, 18, 19}, "x ", "body", 0x111111),
                                    text({0, 19, 102, 38}, std::string(14, 'w'), "body", 0x111111),
                                    text({0, 38, 46, 57}, std::string(6, 'w'), "body", 0x111111),
                                    text({42, 38, 67, 57}, "   ", "bold", 0x222222),
                                    text({63, 38, 74, 57}, "z", "bold", 0x222222)}));
}

TEST_F(WrapTest, ATabSeparatesWordsAsABlank) {
  run({{"Tab\there", false}}, 200);
  // The tab comes out as a blank and advances 7 pixels like any other byte, so the next word
  // starts at 28.
  EXPECT_EQ(ops, (std::vector<clOp>{text({0, 0, 32, 19}, "Tab ", "body", 0x111111),
                                    text({28, 0, 60, 19}, "here", "body", 0x111111)}));
}

// The fake's Hebrew letters are right to left and two bytes (14 pixels) each.
TEST_F(WrapTest, LinesAreInVisualOrderAndRightToLeftParagraphsAlignRight) {
  const unsigned rtl = 0x124 | kTextRtlReading;
  struct Case {
    std::string name, in;
    int32_t right;
    std::vector<clOp> want;
  };
  const std::string alef = "\u05d0", bet = "\u05d1", gimel = "\u05d2", dalet = "\u05d3";
  std::string tenLetters;
  for (int i = 0; i < 10; ++i) tenLetters += i % 2 ? bet : alef;
  // Cut at byte 14, which is seven whole letters: 7 × 14 = 98 pixels is the most that fits in 100.
  // The remaining three take 42.
  const std::string seven = tenLetters.substr(0, 14), three = tenLetters.substr(14);
  // Right-to-left lines are placed by their total advance. In the first case that is 28 + 35 = 63,
  // so the line starts at 100 - 63 = 37, with the second word leftmost. In the mixed line the
  // blank between the Hebrew words belongs to their run, but the blank before "b" lies between
  // opposite directions and takes the paragraph's, so it becomes a separate piece. In the last
  // case the lines start at 100 - 98 = 2 and 100 - 42 = 58.
  const Case cases[] = {
      {"right to left",
       alef + bet + " " + gimel + dalet,
       100,
       {text({37, 0, 69, 19}, gimel + dalet, "body", 0x111111, rtl),
        text({65, 0, 104, 19}, alef + bet + " ", "body", 0x111111, rtl)}},
      {"a right-to-left run in a left-to-right line",
       "a " + alef + bet + " " + gimel + dalet + " b",
       200,
       {text({0, 0, 18, 19}, "a ", "body", 0x111111),
        text({14, 0, 46, 19}, gimel + dalet, "body", 0x111111, rtl),
        text({42, 0, 81, 19}, alef + bet + " ", "body", 0x111111, rtl),
        text({77, 0, 88, 19}, " ", "body", 0x111111),
        text({84, 0, 95, 19}, "b", "body", 0x111111)}},
      {"a long word cut between characters, never inside one",
       tenLetters,
       100,
       {text({2, 0, 104, 19}, seven, "body", 0x111111, rtl),
        text({58, 19, 104, 38}, three, "body", 0x111111, rtl)}},
  };
  for (const Case& c : cases) {
    ops.clear();
    run({{c.in, false}}, c.right);
    EXPECT_EQ(ops, c.want) << c.name;
  }
}

TEST(VisualOrder, ReversesEachLevelFromTheHighestDown) {
  struct Case {
    std::vector<uint8_t> levels;
    std::vector<size_t> want;
  };
  // Each wanted list gives, from left to right, the logical index of the piece shown there. For
  // {1, 2, 2, 1}, reversing the level 2 run gives 0, 2, 1, 3, and reversing everything from level
  // 1 up then gives 3, 1, 2, 0, which leaves the inner run in reading order.
  const Case cases[] = {
      {{}, {}},
      {{0, 0, 0}, {0, 1, 2}},
      {{1, 1, 1}, {2, 1, 0}},
      {{0, 1, 1, 0}, {0, 2, 1, 3}},
      {{1, 2, 2, 1}, {3, 1, 2, 0}},  // a left-to-right run inside right to left
      {{0, 1, 2, 1, 0}, {0, 3, 2, 1, 4}},
  };
  for (const Case& c : cases) EXPECT_EQ(visualOrder(c.levels), c.want);
}

TEST(LayoutChangelog, ARightToLeftItemHasItsMarkerOnTheRight) {
  FakeRenderer tr;
  const hub::ChangeEntry e[] = {entry("1.0.0", "", "- \u05d0\u05d1\n  - ok")};
  ChangelogLayout lay = layoutChangelog(tr, 96, e, "", 474);
  // R = 474 - 14; the marker cell is 16 wide; the text ends where it starts.
  const std::vector<clOp> bullets = textsOf(lay, "\u2022");
  ASSERT_EQ(bullets.size(), 2u);
  // The outer item has no indent, so its cell ends at R = 460 and starts 16 pixels before it. The
  // flags are the usual 0x124 plus right alignment, 0x2.
  EXPECT_EQ(bullets[0].r.l, 444);
  EXPECT_EQ(bullets[0].r.r, 460);
  EXPECT_EQ(bullets[0].flags, 0x126u);
  const std::vector<clOp> words = textsOf(lay, "\u05d0\u05d1");
  ASSERT_EQ(words.size(), 1u);
  // Two letters of 14 pixels each end at 444, the left edge of the marker's cell.
  EXPECT_EQ(words[0].r.l, 444 - 28);
  EXPECT_EQ(words[0].flags, 0x124u | kTextRtlReading);
  // The nested left-to-right item stays on the left.
  EXPECT_EQ(bullets[1].r.l, 16 + 16);
  EXPECT_EQ(bullets[1].flags, 0x124u);
}

TEST(LayoutChangelog, NoteWhenThereAreNoEntries) {
  FakeRenderer tr;
  ChangelogLayout lay = layoutChangelog(tr, 96, {}, "No release notes yet.", 474);
  EXPECT_EQ(lay.ops, (std::vector<clOp>{text({16, 14, 460, 40}, "No release notes yet.", "body",
                                             0x8A8C87, 0x8024)}));
  EXPECT_EQ(lay.contentH, 48);
  // Both the DPI and the width are one and a half times the first case, so the height goes from 48
  // to 72. An empty note is laid out the same way.
  EXPECT_EQ(layoutChangelog(tr, 144, {}, "", 711).contentH, 72);
}

TEST(LayoutChangelog, HeadLineAndFirstBlockAtTwoDpis) {
  struct Case {
    int dpi;
    int32_t width, headTop, headBottom, firstBlock, contentH;
  };
  // 96: e 6, d 16, +24, +30, one 19 line, +14, +6.  144: 9, 24, +36, +45, 29 line (28.5), +21, +9.
  for (const Case& c : {Case{96, 474, 16, 40, 46, 85}, Case{144, 711, 24, 60, 69, 128}}) {
    FakeRenderer tr;
    const hub::ChangeEntry e[] = {entry("1.4.0", "2024-05-01", "Hello")};
    ChangelogLayout lay = layoutChangelog(tr, c.dpi, e, "", c.width);
    // Version, date and one word: an entry that is neither new nor current has no band or tag, and
    // a single entry has no rule after it.
    ASSERT_EQ(lay.ops.size(), 3u);
    // The 35 is five bytes of 7 pixels at both DPIs, because the fake's text width does not scale;
    // only the margins and the padding do.
    EXPECT_EQ(lay.ops[0],
              text({px(16, c.dpi), c.headTop, px(16, c.dpi) + 35 + px(4, c.dpi), c.headBottom},
                   "1.4.0", "head", 0xF4F0E8));
    EXPECT_EQ(lay.ops[1], text({px(16, c.dpi), c.headTop, c.width - px(14, c.dpi), c.headBottom},
                               "2024-05-01", "small", 0x8A8C87, 0x26));
    EXPECT_EQ(lay.ops[2].r.t, c.firstBlock);
    EXPECT_EQ(lay.ops[2].s, "Hello");
    EXPECT_EQ(lay.contentH, c.contentH) << c.dpi;
  }
}

TEST(LayoutChangelog, TagsByMarks) {
  struct Case {
    bool isNew, current;
    std::vector<clOp> want;  // the operations after the version, before the date
    uint32_t versionCol;
  };
  // The tag starts at 16 + 35 + 10 = 61, after the left margin, the version's width and a gap. It
  // is 14 wider than its text and spans 20 to 36, inside the head line's 16 to 40.
  const Rect r{61, 20, 61 + 21 + 14, 36};   // "NEW": 3 bytes
  const Rect rc{61, 20, 61 + 63 + 14, 36};  // "INSTALLED": 9 bytes
  // The second case has both marks and expects the same as the first, since being new takes
  // precedence.
  const Case cases[] = {
      {true, false, {shape(clPill, r, 0xE9AC58), text(r, "NEW", "tag", 0x252727, 0x125)}, 0xF3C37D},
      {true, true, {shape(clPill, r, 0xE9AC58), text(r, "NEW", "tag", 0x252727, 0x125)}, 0xF3C37D},
      {false,
       true,
       {shape(clPillOutline, rc, 0xE9AC58), text(rc, "INSTALLED", "tag", 0xB0B1AB, 0x125)},
       0xF4F0E8},
      {false, false, {}, 0xF4F0E8},
  };
  for (const Case& c : cases) {
    FakeRenderer tr;
    const hub::ChangeEntry e[] = {entry("1.5.0", "", "x", c.isNew, c.current)};
    ChangelogLayout lay = layoutChangelog(tr, 96, e, "", 474);
    const size_t head = c.isNew ? 2 : 0;  // a new entry starts with its band
    ASSERT_GT(lay.ops.size(), head + c.want.size());
    EXPECT_EQ(lay.ops[head], text({16, 16, 55, 40}, "1.5.0", "head", c.versionCol));
    EXPECT_EQ(
        std::vector<clOp>(lay.ops.begin() + head + 1, lay.ops.begin() + head + 1 + c.want.size()),
        c.want);
    // No date: the notes follow at once.
    EXPECT_EQ(lay.ops[head + 1 + c.want.size()].s, "x");
  }
}

TEST(LayoutChangelog, EmptyNotesGetTheGreyLine) {
  FakeRenderer tr;
  const hub::ChangeEntry e[] = {entry("1.0.0", "", "  \n")};
  ChangelogLayout lay = layoutChangelog(tr, 96, e, "", 474);
  // Skips the version, the only operation before the notes here.
  std::vector<clOp> line(lay.ops.begin() + 1, lay.ops.end());
  ASSERT_EQ(line.size(), 6u);  // "No ", "release ", "notes ", "for ", "this ", "version."
  EXPECT_EQ(line[0], text({16, 46, 41, 65}, "No ", "body", 0x8A8C87));
  // The five words before this one take 26 bytes with their blanks. The word itself is 8 bytes, 56
  // pixels, plus 4 of padding.
  EXPECT_EQ(line[5], text({16 + 7 * 26, 46, 16 + 7 * 26 + 60, 65}, "version.", "body", 0x8A8C87));
}

TEST(LayoutChangelog, BlockSpacing) {
  FakeRenderer tr;
  const hub::ChangeEntry e[] = {entry("1.0.0", "", "# Title\nIntro\n## Fixes\n- a\n\nTail")};
  // The rows follow from each other: the title takes 46 to 68, the intro starts 5 below at 73 and
  // ends at 92, the second heading starts 9 below at 101 and ends at 121, the item takes 126 to
  // 145 and the tail 150 to 169.
  ChangelogLayout lay = layoutChangelog(tr, 96, e, "", 474);
  // A first heading gets no extra space; later blocks 5, later headings 5 + 4.
  EXPECT_EQ(textsOf(lay, "Title"),
            (std::vector<clOp>{text({16, 46, 55, 68}, "Title", "head", 0xF4F0E8)}));
  EXPECT_EQ(textsOf(lay, "Intro")[0].r, (Rect{16, 73, 55, 92}));
  EXPECT_EQ(textsOf(lay, "Fixes"),
            (std::vector<clOp>{text({16, 101, 55, 121}, "Fixes", "bold", 0xF4F0E8)}));
  EXPECT_EQ(textsOf(lay, "\u2022"),
            (std::vector<clOp>{text({16, 126, 32, 145}, "\u2022", "body", 0xE9AC58)}));
  EXPECT_EQ(textsOf(lay, "a")[0].r, (Rect{32, 126, 43, 145}));
  EXPECT_EQ(textsOf(lay, "Tail")[0].r, (Rect{16, 150, 48, 169}));
  EXPECT_EQ(lay.contentH, 169 + 14 + 6);
}

TEST(LayoutChangelog, ListIndentAndMarkerCells) {
  FakeRenderer tr;
  const hub::ChangeEntry e[] = {
      entry("1.0.0", "", "- a\n  - b\n    - c\n      - d\n\n9. nine\n10. ten")};
  ChangelogLayout lay = layoutChangelog(tr, 96, e, "", 474);
  struct Want {
    std::string_view text;
    int32_t markerLeft, textLeft;
  };
  // Bullets: 16 a level, a 16-pixel cell. Numbers: their width + 8.
  const Want wants[] = {{"a", 16, 32}, {"b", 32, 48},    {"c", 48, 64},
                        {"d", 64, 80}, {"nine", 16, 38}, {"ten", 16, 45}};
  for (const Want& w : wants) {
    auto t = textsOf(lay, w.text);
    ASSERT_EQ(t.size(), 1u) << w.text;
    EXPECT_EQ(t[0].r.l, w.textLeft) << w.text;
    // The marker is the operation just before, on the same row, ending where the text starts.
    auto it = std::find(lay.ops.begin(), lay.ops.end(), t[0]);
    // Relies on layoutChangelog adding the marker right before it wraps the item's text, and on
    // each item here being a single word.
    const clOp& marker = *(it - 1);
    EXPECT_EQ(marker.r, (Rect{w.markerLeft, t[0].r.t, w.textLeft, t[0].r.b})) << w.text;
    EXPECT_EQ(marker.col, 0xE9AC58u);
  }
  EXPECT_EQ(textsOf(lay, "10.").size(), 1u);
}

TEST(LayoutChangelog, NewEntriesFormOneBandWithoutSeparators) {
  FakeRenderer tr;
  const int32_t W = 474;
  const hub::ChangeEntry e[] = {entry("1.6.0", "", "", true), entry("1.5.0", "", "", true),
                                entry("1.4.0", "", "", false, true), entry("1.3.0", "", "")};
  ChangelogLayout lay = layoutChangelog(tr, 96, e, "", W);
  // Each entry here is 16 + 24 ... grey line at +30, 19 high, 14 below: 73 from its top.
  const int32_t b0 = 6 + 73, b1 = b0 + 73, b2 = b1 + 73;
  std::vector<clOp> shapes;
  for (const clOp& op : lay.ops)
    if (op.kind == clRect) shapes.push_back(op);
  // Two shapes for each new entry, the fill and its strip, then one rule after the second and one
  // after the third entry. There is none between the two new entries and none after the last.
  EXPECT_EQ(shapes,
            (std::vector<clOp>{
                shape(clRect, {0, 6, W, b0}, 0x2A2B28), shape(clRect, {0, 6, 3, b0}, 0xE9AC58),
                shape(clRect, {0, b0, W, b1}, 0x2A2B28), shape(clRect, {0, b0, 3, b1}, 0xE9AC58),
                shape(clRect, {16, b1, 460, b1 + 1}, 0x2F3231),
                shape(clRect, {16, b2, 460, b2 + 1}, 0x2F3231)}));
  // The band lies under everything its entry draws.
  EXPECT_EQ(lay.ops[0].kind, clRect);
  // Index 2 because the band's two shapes were inserted in front of the version.
  EXPECT_EQ(lay.ops[2].s, "1.6.0");
  EXPECT_EQ(lay.contentH, b2 + 73 + 6);
}

}  // namespace
}  // namespace gui

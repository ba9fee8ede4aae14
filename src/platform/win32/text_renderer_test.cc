#include "platform/win32/text_renderer.h"

#include <gtest/gtest.h>

#include <vector>

#include "gui/dpi.h"

namespace platform::win32 {
namespace {

// A canvas of w × h pixels in one colour.
struct Pixels {
  std::vector<uint32_t> words;
  gui::Canvas canvas;
  Pixels(int32_t w, int32_t h, uint32_t fill) : words(size_t(w) * size_t(h), fill) {
    canvas = gui::Canvas{reinterpret_cast<uint8_t*>(words.data()), w, h};
  }
  uint32_t at(int32_t x, int32_t y) const { return words[size_t(y) * canvas.w + x] & 0xFFFFFF; }
  // The smallest rectangle holding every pixel that isn't `fill`.
  gui::Rect ink(uint32_t fill) const {
    gui::Rect r{canvas.w, canvas.h, 0, 0};
    for (int32_t y = 0; y < canvas.h; ++y) {
      for (int32_t x = 0; x < canvas.w; ++x) {
        if (at(x, y) == (fill & 0xFFFFFF)) continue;
        r = {std::min(r.l, x), std::min(r.t, y), std::max(r.r, x + 1), std::max(r.b, y + 1)};
      }
    }
    return r;
  }
};

TEST(GdiTextRenderer, EveryRoleUsesItsEmbeddedFamily) {
  GdiSurface surface;
  GdiTextRenderer text(surface);
  for (const gui::FontRole& role : gui::kFontRoles) {
    SCOPED_TRACE(role.name);
    EXPECT_EQ(text.FaceName(role.name), std::wstring(role.family.begin(), role.family.end()));
  }
  EXPECT_EQ(text.FaceName("nope"), L"");
}

TEST(GdiTextRenderer, MeasuresAtTheDpiAndZeroForWhatCantBeMeasured) {
  GdiSurface surface;
  GdiTextRenderer text(surface);
  const int32_t at96 = text.TextWidth("body", "Release notes appear here");
  EXPECT_GT(at96, 100);
  // Space is measured: a trailing blank widens the text.
  EXPECT_GT(text.TextWidth("body", "word "), text.TextWidth("body", "word"));
  // '&' is a character like any other.
  EXPECT_GT(text.TextWidth("body", "A&B"), text.TextWidth("body", "AB"));
  // The semibold and mono faces differ from the text face.
  EXPECT_NE(text.TextWidth("bold", "Release notes"), text.TextWidth("body", "Release notes"));
  EXPECT_NE(text.TextWidth("mono", "iiii"), text.TextWidth("body", "iiii"));

  text.SetDpi(144);
  const int32_t at144 = text.TextWidth("body", "Release notes appear here");
  EXPECT_NEAR(at144, at96 * 1.5, at96 * 0.08);

  EXPECT_EQ(text.TextWidth("body", ""), 0);
  EXPECT_EQ(text.TextWidth("nope", "text"), 0);
  EXPECT_EQ(text.TextWidth("body", "\xff\xfe"), 0);  // not UTF-8
  // Only the part before a NUL counts.
  EXPECT_EQ(text.TextWidth("body", std::string_view("ab\0cd", 5)), text.TextWidth("body", "ab"));
}

TEST(GdiTextRenderer, DrawsInTheColourInsideTheRectangleAndTheClip) {
  constexpr uint32_t kBack = 0xFF151616;
  struct Case {
    const char* name;
    bool onSurface;  // the surface's own memory, or a canvas of our own
  };
  for (const Case& c : {Case{"surface", true}, Case{"copy", false}}) {
    SCOPED_TRACE(c.name);
    GdiSurface surface;
    GdiTextRenderer text(surface);
    Pixels own(200, 60, kBack);
    gui::Canvas canvas = own.canvas;
    if (c.onSurface) {
      canvas.pix = surface.Resize(200, 60);
      ASSERT_NE(canvas.pix, nullptr);
      std::copy(own.words.begin(), own.words.end(), reinterpret_cast<uint32_t*>(canvas.pix));
    }
    auto pixelsOf = [&] {
      Pixels p(200, 60, 0);
      std::copy_n(reinterpret_cast<uint32_t*>(canvas.pix), p.words.size(), p.words.begin());
      return p;
    };

    // Left, vertically centred, clipped to the rectangle.
    text.Draw(canvas, "WWWWWWWWWWWWWWWWWWWW", "body", 0xE9AC58, 0x24, {10, 10, 80, 40}, nullptr);
    Pixels p = pixelsOf();
    gui::Rect ink = p.ink(kBack);
    EXPECT_GE(ink.l, 10);
    EXPECT_LE(ink.r, 80);
    EXPECT_GT(ink.t, 10);
    EXPECT_LT(ink.b, 40);
    // The fully covered pixels of the strokes carry the colour itself.
    bool found = false;
    for (int32_t y = ink.t; y < ink.b; ++y)
      for (int32_t x = ink.l; x < ink.r; ++x) found = found || p.at(x, y) == 0xE9AC58;
    EXPECT_TRUE(found);

    // A clip cuts further; '&' is drawn, not taken as a prefix.
    const gui::Rect clip{100, 0, 130, 60};
    text.Draw(canvas, "&&&&&&&&&&&&", "body", 0xFFFFFF, 0x124, {100, 10, 190, 40}, &clip);
    ink = pixelsOf().ink(kBack);  // the first text ends left of 80
    EXPECT_GE(ink.r, 110);
    EXPECT_LE(ink.r, 130);
  }
}

}  // namespace
}  // namespace platform::win32

namespace platform::win32 {
namespace {

// Text the embedded faces can't draw alone: its bidirectional levels, where
// its clusters begin, shaping, and fonts found for what they lack.
struct Shaping : ::testing::Test {
  GdiSurface surface;
  GdiTextRenderer text{surface};
  int32_t w(const std::string& s) { return text.TextWidth("body", s); }
};

TEST_F(Shaping, LevelsFollowTheFirstStrongCharacter) {
  struct Case {
    const char* name;
    std::string text;
    int paragraph;
    std::vector<int> levels;  // of each character's first byte
  };
  const Case cases[] = {
      {"Latin", "ab", 0, {0, 0}},
      {"Hebrew", "\u05e2\u05d1", 1, {1, 1}},
      {"Hebrew inside Latin", "a \u05e2\u05d1 b", 0, {0, 0, 1, 1, 0, 0}},
      {"Latin inside Arabic", "\u0633 ab \u0644", 1, {1, 1, 2, 2, 1, 1}},
  };
  for (const Case& c : cases) {
    gui::BidiParagraph b = text.Bidi(c.text);
    std::vector<int> got;
    for (size_t at : text.ClusterStarts(c.text)) got.push_back(b.levels[at]);
    EXPECT_EQ(got, c.levels) << c.name;
    EXPECT_EQ(b.level, c.paragraph) << c.name;
  }
  // A mark stays with its letter.
  EXPECT_EQ(text.ClusterStarts("e\u0301x"), (std::vector<size_t>{0, 3}));
}

TEST_F(Shaping, ScriptsAreShapedAndFoundInInstalledFonts) {
  // Arabic lam and alef join into one ligature.
  EXPECT_LT(w("\u0644\u0627"), w("\u0644") + w("\u0627"));
  // Characters the embedded faces lack are drawn, not boxed: unlike a
  // character no font has, each draws differently.
  const gui::Rect r{10, 5, 190, 55};
  Pixels box(200, 60, 0xFF151616);
  text.Draw(box.canvas, "\U0010FFFD", "body", 0xFFFFFF, 0x24, r, nullptr);
  for (const char* s : {"\u017c", "\u0416", "\u05e2", "\u0e01", "\u0915", "\u6f22"}) {
    SCOPED_TRACE(s);
    Pixels one(200, 60, 0xFF151616);
    text.Draw(one.canvas, s, "body", 0xFFFFFF, 0x24, r, nullptr);
    EXPECT_NE(one.words, box.words);
    EXPECT_GT(w(s), 0);
  }
  // One box for a cluster no font has.
  EXPECT_EQ(w("\U0010FFFD\u0301"), w("\U0010FFFD"));
}

TEST_F(Shaping, RightToLeftTextIsDrawnInVisualOrder) {
  // "עב" shows bet on the left, ayin on its right.
  const std::string ayin = "\u05e2", bet = "\u05d1";
  const gui::Rect r{10, 5, 190, 55};
  Pixels word(200, 60, 0xFF151616), parts(200, 60, 0xFF151616);
  text.Draw(word.canvas, ayin + bet, "body", 0xFFFFFF, 0x24 | gui::kTextRtlReading, r, nullptr);
  text.Draw(parts.canvas, bet, "body", 0xFFFFFF, 0x24, r, nullptr);
  text.Draw(parts.canvas, ayin, "body", 0xFFFFFF, 0x24, {r.l + w(bet), r.t, r.r, r.b}, nullptr);
  EXPECT_GT(word.ink(0xFF151616).r, r.l) << "drawn at all";
  EXPECT_EQ(word.words, parts.words);
}

}  // namespace
}  // namespace platform::win32

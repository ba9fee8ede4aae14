#include "platform/sdl/text_renderer.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace platform::sdl {
namespace {

constexpr uint32_t kBack = 0x151616;

// A back buffer filled with kBack, and where anything was drawn into it.
struct Buffer {
  explicit Buffer(int32_t w = 400, int32_t h = 60) : pix(size_t(w) * h * 4) {
    c = {nullptr, w, h};
    for (size_t i = 0; i < pix.size(); i += 4) {
      pix[i] = kBack & 0xFF;
      pix[i + 1] = kBack >> 8 & 0xFF;
      pix[i + 2] = kBack >> 16 & 0xFF;
      pix[i + 3] = 255;
    }
    c.pix = pix.data();
  }
  bool Changed(int32_t x, int32_t y) const {
    const uint8_t* p = &pix[(size_t(y) * c.w + x) * 4];
    return p[0] != (kBack & 0xFF) || p[1] != (kBack >> 8 & 0xFF) || p[2] != (kBack >> 16 & 0xFF);
  }
  // Bounding box of the changed pixels; empty (all zero) when none.
  gui::Rect Ink() const {
    gui::Rect r{c.w, c.h, 0, 0};
    for (int32_t y = 0; y < c.h; ++y) {
      for (int32_t x = 0; x < c.w; ++x) {
        if (!Changed(x, y)) continue;
        r = {std::min(r.l, x), std::min(r.t, y), std::max(r.r, x + 1), std::max(r.b, y + 1)};
      }
    }
    return r.r == 0 ? gui::Rect{} : r;
  }
  std::vector<uint8_t> pix;
  gui::Canvas c;
};

class Renderer : public ::testing::Test {
 protected:
  FtTextRenderer text{EmbeddedFonts()};
};

constexpr unsigned kLeft = gui::kTextSingleLine | gui::kTextVCenter | gui::kTextNoPrefix;

TEST_F(Renderer, DrawsWhereItsOwnMeasureSaysAcrossRolesAndAlignments) {
  // The ink of a right-aligned or centred text sits exactly where the width
  // that measuring gives puts it, relative to the same text drawn at the left.
  const gui::Rect r{10, 5, 390, 55};
  for (const char* role : {"body", "ver", "mono", "tag", "button"}) {
    for (const char* s :
         {"Updated to 1.4.0", "AVATAR Wave", "Launcher 1.2.0  \u00b7  main channel",
          "Za\u017c\u00f3\u0142\u0107 \u20ac \u0416\u03a9 \u6f22\u5b57 \U0001F600"}) {
      SCOPED_TRACE(std::string(role) + ": " + s);
      int32_t w = text.TextWidth(role, s);
      ASSERT_GT(w, 0);
      ASSERT_LT(w, r.r - r.l);
      Buffer left, right, centre;
      text.Draw(left.c, s, role, 0xF4F0E8, kLeft, r, nullptr);
      text.Draw(right.c, s, role, 0xF4F0E8, kLeft | gui::kTextRight, r, nullptr);
      text.Draw(centre.c, s, role, 0xF4F0E8, kLeft | gui::kTextCenter, r, nullptr);
      gui::Rect a = left.Ink(), b = right.Ink(), m = centre.Ink();
      ASSERT_GT(a.r, a.l);
      EXPECT_EQ(b.l - a.l, (r.r - r.l) - w);
      EXPECT_EQ(m.l - a.l, ((r.r - r.l) - w) / 2);
      EXPECT_EQ(b.t, a.t);
      // Ink starts near the pen's origin and ends near its advance.
      EXPECT_LE(std::abs(a.l - r.l), 3);
      EXPECT_LE(std::abs(a.r - (r.l + w)), 3);
    }
  }
}

TEST_F(Renderer, KerningNarrowsPairsInMeasureAndDrawing) {
  int32_t av = text.TextWidth("ver", "AV");
  EXPECT_LT(av, text.TextWidth("ver", "A") + text.TextWidth("ver", "V"));
  EXPECT_EQ(text.TextWidth("mono", "AV"), 2 * text.TextWidth("mono", "A")) << "a monospace face";
}

TEST_F(Renderer, TextIsVerticallyCentredAndSizedByDpi) {
  Buffer b;
  text.Draw(b.c, "HHHH", "ver", 0xF4F0E8, kLeft, {0, 0, 400, 60}, nullptr);
  gui::Rect ink = b.Ink();
  // Capitals fill the upper part of the line box, so they sit a little above
  // the middle, never far from it.
  EXPECT_NEAR((ink.t + ink.b) / 2.0, 30, 4);
  EXPECT_NEAR(ink.b - ink.t, 16, 1) << "cap height of a 22-pixel em";
  EXPECT_GE(text.LineHeight("ver"), 22);

  int32_t w96 = text.TextWidth("body", "What's new in this release");
  int32_t tag96 = text.LineHeight("tag");
  text.SetDpi(192);
  EXPECT_NEAR(text.TextWidth("body", "What's new in this release"), 2 * w96, 3);
  EXPECT_NEAR(text.LineHeight("tag"), 2 * tag96, 2);
}

TEST_F(Renderer, AmpersandIsDrawnLiterally) {
  Buffer amp, with, without;
  text.Draw(amp.c, "&", "body", 0xF4F0E8, kLeft, {0, 0, 400, 60}, nullptr);
  EXPECT_GT(amp.Ink().r, 0);
  text.Draw(with.c, "A&B", "body", 0xF4F0E8, kLeft, {0, 0, 400, 60}, nullptr);
  text.Draw(without.c, "AB", "body", 0xF4F0E8, kLeft, {0, 0, 400, 60}, nullptr);
  EXPECT_GT(with.Ink().r, without.Ink().r + 5) << "no prefix processing swallows it";
  EXPECT_GT(text.TextWidth("body", "A&B"), text.TextWidth("body", "AB"));
}

TEST_F(Renderer, TextWithNulDrawsNothingAndMeasuresZero) {
  const std::string s("Play\0more", 9);
  Buffer b;
  EXPECT_EQ(text.Draw(b.c, s, "button", 0xF4F0E8, kLeft, {0, 0, 400, 60}, nullptr),
            (gui::Rect{0, 0, 400, 60}));
  EXPECT_EQ(b.Ink(), gui::Rect{});
  EXPECT_EQ(text.TextWidth("button", s), 0);
  EXPECT_EQ(text.TextWidth("button", ""), 0);
  EXPECT_EQ(text.TextWidth("nope", "Play"), 0);
}

TEST_F(Renderer, EllipsisCutsWholeGlyphsToFit) {
  const std::string s = "Downloading version 1.4.0 from a rather slow mirror far away";
  for (int32_t width : {40, 90, 173, 250}) {
    SCOPED_TRACE(width);
    const gui::Rect r{20, 0, 20 + width, 60};
    Buffer cut, overflow;
    // No clipping: only the cut keeps the text inside.
    text.Draw(cut.c, s, "mono", 0xB0B1AB, kLeft | gui::kTextEndEllipsis | gui::kTextNoClip, r,
              nullptr);
    text.Draw(overflow.c, s, "mono", 0xB0B1AB, kLeft | gui::kTextNoClip, r, nullptr);
    EXPECT_GT(overflow.Ink().r, r.r);
    gui::Rect ink = cut.Ink();
    EXPECT_LE(ink.r, r.r);
    // The mono face's cells show how many whole glyphs stayed: as many as
    // fit beside the "…", the ellipsis itself in the last cell.
    int32_t cell = text.TextWidth("mono", "x");
    EXPECT_GE(ink.r, r.r - 2 * cell);
  }
  // A text that fits is left alone.
  Buffer a, b;
  text.Draw(a.c, "1.4.0", "ver", 0xF4F0E8, kLeft | gui::kTextEndEllipsis, {0, 0, 400, 60}, nullptr);
  text.Draw(b.c, "1.4.0", "ver", 0xF4F0E8, kLeft, {0, 0, 400, 60}, nullptr);
  EXPECT_EQ(a.pix, b.pix);
}

TEST_F(Renderer, ClipsToTheRectangleTheClipAndTheCanvas) {
  const std::string s = "WWWWWWWWWWWWWWWWWWWWWWWWWWWWWW";
  struct Case {
    const char* name;
    gui::Rect r;
    unsigned flags;
    std::optional<gui::Rect> clip;
    gui::Rect within;  // no ink outside
  } cases[] = {
      {"rectangle", {50, 10, 120, 50}, kLeft, std::nullopt, {50, 10, 120, 50}},
      {"no-clip, clip rectangle",
       {50, 10, 120, 50},
       kLeft | gui::kTextNoClip,
       gui::Rect{60, 0, 200, 28},
       {60, 0, 200, 28}},
      {"both", {50, 10, 120, 50}, kLeft, gui::Rect{0, 25, 100, 60}, {50, 25, 100, 50}},
      {"canvas", {-300, -20, 900, 80}, kLeft, std::nullopt, {0, 0, 400, 60}},
      {"outside", {500, 100, 900, 180}, kLeft | gui::kTextNoClip, std::nullopt, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Buffer b;
    text.Draw(b.c, s, "ver", 0xF4F0E8, c.flags, c.r, c.clip ? &*c.clip : nullptr);
    gui::Rect ink = b.Ink();
    if (c.within == gui::Rect{}) {
      EXPECT_EQ(ink, gui::Rect{});
      continue;
    }
    EXPECT_GT(ink.r, ink.l);
    EXPECT_GE(ink.l, c.within.l);
    EXPECT_GE(ink.t, c.within.t);
    EXPECT_LE(ink.r, c.within.r);
    EXPECT_LE(ink.b, c.within.b);
  }
}

TEST_F(Renderer, UnknownRoleDrawsWithTheRoleUsedLast) {
  Buffer tag, unknown;
  text.Draw(tag.c, "NEW", "tag", 0x252727, kLeft, {0, 0, 400, 60}, nullptr);
  text.Draw(unknown.c, "NEW", "no such role", 0x252727, kLeft, {0, 0, 400, 60}, nullptr);
  EXPECT_EQ(tag.pix, unknown.pix);
}

// Characters no installed font has: a private-use one is boxed, a
// nonspacing mark is left out.
constexpr char kNowhere[] = "\U0010FFFD";
constexpr char kNowhereMark[] = "\U0001E944";

TEST_F(Renderer, CharactersTheEmbeddedFacesLackComeFromInstalledFonts) {
  const gui::Rect r{10, 5, 390, 55};
  Buffer box;
  text.Draw(box.c, kNowhere, "body", 0xF4F0E8, kLeft, r, nullptr);
  ASSERT_GT(box.Ink().r, 0) << "a character no font has is drawn as a box";
  // Polish, Czech, Hungarian, the euro sign, Cyrillic, Greek, CJK, emoji.
  for (const char* s :
       {"\u0142", "\u011b", "\u0151", "\u20ac", "\u0416", "\u03a9", "\u6f22", "\U0001F600"}) {
    SCOPED_TRACE(s);
    for (const char* role : {"body", "head"}) {
      Buffer one;
      text.Draw(one.c, s, role, 0xF4F0E8, kLeft, r, nullptr);
      gui::Rect ink = one.Ink();
      EXPECT_GT(ink.r - ink.l, 2);
      EXPECT_GT(text.TextWidth(role, s), 0);
      if (std::string_view(role) == "body") {
        EXPECT_NE(one.pix, box.pix);
      }
    }
  }
  // The stand-in's glyphs follow the role's size.
  EXPECT_GT(text.TextWidth("ver", "\u6f22"), text.TextWidth("tag", "\u6f22"));
}

TEST_F(Renderer, EmojiOnlyAColourFontHasAreDrawnInItsColoursAtTheRolesSize) {
  const gui::Rect r{10, 5, 390, 55};
  const char* party = "\U0001F389";  // no outline font here has it
  Buffer one;
  text.Draw(one.c, party, "body", 0xF4F0E8, kLeft, r, nullptr);
  gui::Rect ink = one.Ink();
  // About one em (14 pixels at 96 DPI) each way, and not in the text colour.
  EXPECT_GE(ink.r - ink.l, 10);
  EXPECT_LE(ink.r - ink.l, 20);
  EXPECT_GE(ink.b - ink.t, 10);
  EXPECT_LE(ink.b - ink.t, 20);
  EXPECT_NEAR(text.TextWidth("body", party), 17, 4);
  int hues = 0;
  for (int32_t y = ink.t; y < ink.b; ++y) {
    for (int32_t x = ink.l; x < ink.r; ++x) {
      const uint8_t* p = &one.pix[(size_t(y) * one.c.w + x) * 4];
      if (std::abs(p[2] - p[0]) > 60) ++hues;  // clearly red or blue, not grey
    }
  }
  EXPECT_GT(hues, 10);
  EXPECT_GT(text.TextWidth("ver", party), text.TextWidth("body", party));
}

TEST_F(Renderer, ControlAndFormatCharactersTakeNoSpaceAndDrawNothing) {
  const gui::Rect r{10, 5, 390, 55};
  // Tab, lone carriage return, soft hyphen, zero-width space and joiner,
  // word joiner, byte order mark, a direction mark.
  for (const char* c : {"\t", "\r", "\u00ad", "\u200b", "\u200d", "\u2060", "\ufeff", "\u200e"}) {
    SCOPED_TRACE(testing::PrintToString(std::string(c)));
    EXPECT_EQ(text.TextWidth("body", c), 0);
    EXPECT_EQ(text.TextWidth("body", std::string("Wave") + c), text.TextWidth("body", "Wave"));
    Buffer b;
    text.Draw(b.c, c, "body", 0xF4F0E8, kLeft, r, nullptr);
    EXPECT_EQ(b.Ink(), gui::Rect{});
  }
}

TEST_F(Renderer, NonspacingMarksDrawOverTheCharacterBeforeWithoutAdvancing) {
  const gui::Rect r{10, 5, 390, 55};
  const std::string accented = "ne\u0301", plain = "ne";
  EXPECT_EQ(text.TextWidth("body", accented), text.TextWidth("body", plain));
  Buffer a, p;
  text.Draw(a.c, accented, "body", 0xF4F0E8, kLeft, r, nullptr);
  text.Draw(p.c, plain, "body", 0xF4F0E8, kLeft, r, nullptr);
  gui::Rect ia = a.Ink(), ip = p.Ink();
  EXPECT_LT(ia.t, ip.t) << "the accent stands above the letters";
  EXPECT_GE(ia.l, ip.l);
  EXPECT_LE(ia.r, ip.r + 2) << "within the letters' width, not after them";
  // A mark no font has is left out rather than boxed.
  Buffer m;
  text.Draw(m.c, plain + kNowhereMark, "body", 0xF4F0E8, kLeft, r, nullptr);
  EXPECT_EQ(m.pix, p.pix);
}

TEST(RendererFallback, AMissingFaceIsReplacedAndNoFontsDrawNothing) {
  FontFiles files = EmbeddedFonts();
  files.semibold = {};
  FtTextRenderer partial(files);
  Buffer b;
  partial.Draw(b.c, "Play", "button", 0x252727, kLeft, {0, 0, 400, 60}, nullptr);
  EXPECT_GT(b.Ink().r, 0);
  EXPECT_EQ(partial.TextWidth("button", "Play"), partial.TextWidth("body", "Play"))
      << "drawn in the text face";

  const uint8_t junk[] = {1, 2, 3, 4};
  FtTextRenderer none(FontFiles{junk, {}, {}});
  Buffer n;
  none.Draw(n.c, "Play", "button", 0x252727, kLeft, {0, 0, 400, 60}, nullptr);
  EXPECT_EQ(n.Ink(), gui::Rect{});
  EXPECT_EQ(none.TextWidth("body", "Play"), 0);
}

}  // namespace
}  // namespace platform::sdl

// Text in every script: where clusters begin, the bidirectional levels, and
// shaped, reordered drawing with the installed fonts (fonts-noto-core,
// fonts-thai-tlwg, fonts-lohit-deva, fonts-noto-color-emoji).
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "gui/notes.h"
#include "platform/sdl/char_class.h"
#include "platform/sdl/text_renderer.h"

namespace platform::sdl {
namespace {

constexpr unsigned kLeft = gui::kTextSingleLine | gui::kTextVCenter | gui::kTextNoPrefix;
constexpr uint32_t kInk = 0xF4F0E8;

TEST(ClusterStarts, KeepMarksSequencesAndSyllablesWhole) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<size_t> want;
  };
  const Case cases[] = {
      {"empty", "", {}},
      {"Latin", "ab", {0, 1}},
      {"combining accents", "e\u0301\u0323x", {0, 5}},
      {"CR LF", "a\r\nb", {0, 1, 3}},
      {"Hebrew with points", "\u05e9\u05c1\u05b8\u05dc", {0, 6}},
      {"Thai vowels and tone marks", "\u0e17\u0e35\u0e48\u0e01\u0e33", {0, 9}},
      {"Devanagari conjunct and matra", "\u0928\u092e\u0938\u094d\u0924\u0947", {0, 3, 6}},
      {"ZWJ family", "\U0001F468\u200D\U0001F469\u200D\U0001F467!", {0, 18}},
      {"skin tone and presentation", "\U0001F44D\U0001F3FD\u2764\uFE0F", {0, 8}},
      {"flags pair up", "\U0001F1F5\U0001F1F1\U0001F1E9\U0001F1EA", {0, 8}},
      {"Hangul jamo", "\u1100\u1161\u11A8\u1100", {0, 9}},
  };
  for (const Case& c : cases) EXPECT_EQ(ClusterStarts(c.text), c.want) << c.name;
}

class Shaping : public ::testing::Test {
 protected:
  FtTextRenderer text{EmbeddedFonts()};

  // The levels of each character (by its first byte).
  std::vector<int> levelsOf(std::string_view s, int& paragraph) {
    gui::BidiParagraph b = text.Bidi(s);
    paragraph = b.level;
    std::vector<int> out;
    for (size_t at : text.ClusterStarts(s)) out.push_back(b.levels[at]);
    return out;
  }
};

TEST_F(Shaping, ParagraphDirectionComesFromTheFirstStrongCharacter) {
  struct Case {
    const char* name;
    std::string text;
    int paragraph;
    std::vector<int> levels;  // per cluster
  };
  const Case cases[] = {
      {"Latin", "ab", 0, {0, 0}},
      {"Hebrew", "\u05e2\u05d1", 1, {1, 1}},
      {"Arabic after digits", "12 \u0633\u0644", 1, {2, 2, 1, 1, 1}},
      {"Hebrew inside Latin", "a \u05e2\u05d1 b", 0, {0, 0, 1, 1, 0, 0}},
      {"Latin inside Hebrew", "\u05e2 ab \u05d1", 1, {1, 1, 2, 2, 1, 1}},
      {"no strong character", "1.2", 0, {0, 0, 0}},
  };
  for (const Case& c : cases) {
    int paragraph = -1;
    EXPECT_EQ(levelsOf(c.text, paragraph), c.levels) << c.name;
    EXPECT_EQ(paragraph, c.paragraph) << c.name;
  }
}

// A back buffer with a dark fill; Draw blends over it.
struct Buffer {
  Buffer() : pix(size_t(400) * 60 * 4, 0x16) { c = {pix.data(), 400, 60}; }
  int32_t inkLeft() const {
    for (int32_t x = 0; x < c.w; ++x)
      for (int32_t y = 0; y < c.h; ++y)
        if (pix[(size_t(y) * c.w + x) * 4] != 0x16) return x;
    return -1;
  }
  int32_t inkTop() const {
    for (int32_t y = 0; y < c.h; ++y)
      for (int32_t x = 0; x < c.w; ++x)
        if (pix[(size_t(y) * c.w + x) * 4] != 0x16) return y;
    return -1;
  }
  std::vector<uint8_t> pix;
  gui::Canvas c;
};

TEST_F(Shaping, RightToLeftTextIsDrawnInVisualOrder) {
  // "עב" shows bet on the left and ayin on its right: as bet drawn first
  // and ayin after it.
  const std::string ayin = "\u05e2", bet = "\u05d1";
  const gui::Rect r{10, 5, 390, 55};
  for (unsigned flags : {kLeft, kLeft | gui::kTextRtlReading}) {
    Buffer word, parts;
    text.Draw(word.c, ayin + bet, "body", kInk, flags, r, nullptr);
    text.Draw(parts.c, bet, "body", kInk, kLeft, r, nullptr);
    const int32_t w = text.TextWidth("body", bet);
    text.Draw(parts.c, ayin, "body", kInk, kLeft, {r.l + w, r.t, r.r, r.b}, nullptr);
    EXPECT_GE(word.inkLeft(), r.l) << "drawn at all";
    EXPECT_EQ(word.pix, parts.pix) << std::hex << flags;
  }
  // In a right-to-left paragraph a Latin word keeps its own order, on the
  // left of the Hebrew before it.
  Buffer mixed, parts;
  text.Draw(mixed.c, ayin + " ab", "body", kInk, kLeft | gui::kTextRtlReading, r, nullptr);
  text.Draw(parts.c, "ab ", "body", kInk, kLeft, r, nullptr);
  text.Draw(parts.c, ayin, "body", kInk, kLeft,
            {r.l + text.TextWidth("body", "ab "), r.t, r.r, r.b}, nullptr);
  EXPECT_EQ(mixed.pix, parts.pix);
}

TEST_F(Shaping, ScriptsAreShapedByTheirRules) {
  auto w = [&](const std::string& s) { return text.TextWidth("body", s); };
  // Arabic: lam and alef join into one ligature, narrower than the two apart.
  EXPECT_LT(w("\u0644\u0627"), w("\u0644") + w("\u0627"));
  // Devanagari: ka, virama, ssa make the conjunct kssa.
  EXPECT_LT(w("\u0915\u094d\u0937"), w("\u0915") + w("\u0937"));
  // Thai vowel and tone marks stand above the consonant, not beside it.
  EXPECT_EQ(w("\u0e17\u0e35\u0e48"), w("\u0e17"));
  Buffer marked, plain;
  text.Draw(marked.c, "\u0e17\u0e35\u0e48", "body", kInk, kLeft, {10, 5, 390, 55}, nullptr);
  text.Draw(plain.c, "\u0e17", "body", kInk, kLeft, {10, 5, 390, 55}, nullptr);
  EXPECT_LT(marked.inkTop(), plain.inkTop());
  // Devanagari: the i matra is written after the consonant, drawn before it.
  Buffer ki, ka;
  text.Draw(ki.c, "\u0915\u093f", "body", kInk, kLeft, {10, 5, 390, 55}, nullptr);
  text.Draw(ka.c, "\u0915", "body", kInk, kLeft, {10, 5, 390, 55}, nullptr);
  EXPECT_LT(ki.inkLeft(), ka.inkLeft() + 2);
  EXPECT_GT(w("\u0915\u093f"), w("\u0915"));
}

TEST_F(Shaping, AnEmojiSequenceIsOnePictureAndAnUnknownClusterOneBox) {
  auto w = [&](const std::string& s) { return text.TextWidth("body", s); };
  const std::string family = "\U0001F468\u200D\U0001F469\u200D\U0001F467";
  EXPECT_EQ(w(family), w("\U0001F600\uFE0F")) << "as wide as one colour emoji";
  EXPECT_EQ(w("\U0001F44D\U0001F3FD"), w("\U0001F600\uFE0F")) << "a skin tone joins its hand";
  const std::string nowhere = "\U0010FFFD";
  ASSERT_GT(w(nowhere), 0);
  EXPECT_EQ(w(nowhere + "\u0301"), w(nowhere)) << "its accent belongs to the box";
  EXPECT_EQ(w(nowhere + "\u200D" + nowhere), w(nowhere)) << "joined: one cluster";
  EXPECT_EQ(w(nowhere + nowhere), 2 * w(nowhere));
}

TEST_F(Shaping, AWordLongerThanTheLineBreaksBetweenClusters) {
  auto times = [](const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
  };
  const std::string words[] = {
      times("\u0e2a\u0e27\u0e31\u0e2a\u0e14\u0e35\u0e04\u0e23\u0e31\u0e1a", 6),  // Thai
      times("\u0928\u092e\u0938\u094d\u0924\u0947\u0915\u094d\u0937", 6),        // Devanagari
      times("\u05e9\u05c1\u05b8\u05dc\u05d5\u05b9\u05dd", 8),                    // pointed Hebrew
      times("\U0001F468\u200D\U0001F469\u200D\U0001F467", 12),                   // families
      times("e\u0301\u0323", 40),
  };
  constexpr int32_t kRight = 120;
  for (const std::string& word : words) {
    SCOPED_TRACE(word);
    std::vector<gui::clOp> ops;
    const hub::mdSpan span{word, false};
    gui::wrap(text, 96, ops, {&span, 1}, 0, kRight, 0, 19, "body", "bold", kInk, kInk);
    ASSERT_GT(ops.size(), 1u) << "wider than the line";
    // The lines hold the word in order, each cut where a cluster begins,
    // and each fits.
    const std::vector<size_t> starts = ClusterStarts(word);
    std::string joined;
    for (const gui::clOp& op : ops) {
      EXPECT_TRUE(std::binary_search(starts.begin(), starts.end(), joined.size()))
          << "cut inside a cluster at byte " << joined.size();
      EXPECT_LE(text.TextWidth("body", op.s), kRight);
      joined += op.s;
    }
    EXPECT_EQ(joined, word);
  }
}

}  // namespace
}  // namespace platform::sdl

/*
 * Pins the DPI arithmetic with worked numbers, then checks that header loading follows it. The
 * cases sit on rounding halves and on the edges between asset scales. A fake source records the
 * requested scale and paints a recognisable red, so one test can check the choice of asset, the
 * output size and the channel order together.
 */
#include "gui/dpi.h"

#include <gtest/gtest.h>

#include <tuple>
#include <vector>

namespace gui {
namespace {

TEST(Px, RoundsHalvesAwayFromZero) {
  struct Case {
    double v;
    int dpi;
    int32_t want;
  };
  // 7 at 144 DPI is 10.5 and goes to 11, while -7 goes to -11, so the sign does not change the
  // size. 13.5 at 144 DPI is 20.25 and goes down to 20.
  const Case cases[] = {
      {560, 96, 560}, {13.5, 144, 20}, {10.5, 144, 16}, {7, 144, 11},   {9.5, 96, 10},
      {1, 120, 1},    {150, 120, 188}, {-7, 144, -11},  {48, 288, 144}, {0.5, 96, 1},
  };
  for (const Case& c : cases) EXPECT_EQ(px(c.v, c.dpi), c.want) << c.v << " at " << c.dpi;
  EXPECT_EQ(strokeWidth(96), 1);
  EXPECT_EQ(strokeWidth(72), 1);
  EXPECT_EQ(strokeWidth(144), 2);  // 1.5 goes up
  EXPECT_EQ(strokeWidth(288), 3);
}

TEST(OuterSize, IsTheClientSizeAtTheDpi) {
  EXPECT_EQ(outerSize(96, 600), (Size{560, 600}));
  EXPECT_EQ(outerSize(144, 600), (Size{840, 900}));
  EXPECT_EQ(outerSize(120, 600), (Size{700, 750}));
}

TEST(HeaderScale, SmallestAssetAtLeastAsWideAsTheWindow) {
  struct Case {
    int dpi;
    HeaderChoice want;
  };
  // At 120 DPI the window is exactly as wide as the 125 asset, 700, and that still counts as wide
  // enough. At 336 DPI it needs 1960, more than the 1680 of the largest asset, so 300 stays.
  const Case cases[] = {
      {96, {100, 560, 150}},  {110, {125, 642, 172}},  {120, {125, 700, 188}},
      {144, {150, 840, 225}}, {192, {200, 1120, 300}}, {336, {300, 1960, 525}},
  };
  for (const Case& c : cases) EXPECT_EQ(headerScale(c.dpi), c.want) << c.dpi;
}

TEST(FontRoles, HeightsAtTheDpi) {
  struct Case {
    std::string_view role;
    int dpi;
    int32_t want;
  };
  const Case cases[] = {
      {"body", 96, 14}, {"ver", 96, 22},    {"tag", 96, 10},     {"status", 96, 16},
      {"pct", 96, 13},  {"label", 144, 16}, {"button", 144, 20}, {"small", 144, 17},
  };
  for (const Case& c : cases) {
    const FontRole* r = fontRole(c.role);
    ASSERT_NE(r, nullptr) << c.role;
    EXPECT_EQ(px(r->size, c.dpi), c.want) << c.role << " at " << c.dpi;
  }
  EXPECT_EQ(fontRole("mono")->family, "VT Launcher Mono");
  EXPECT_EQ(fontRole("bold")->family, "VT Launcher Semibold");
  EXPECT_EQ(fontRole("body")->family, "VT Launcher Text");
  EXPECT_EQ(fontRole("nope"), nullptr);
}

// A source that hands out a solid image of the asset's nominal size and
// remembers which scales were asked for.
struct FakeAssets {
  std::vector<int> asked;
  HeaderSource source() {
    // The lambda keeps a pointer to this object, so the FakeAssets must outlive the source it
    // returns.
    return [this](int scale) -> std::optional<Image> {
      asked.push_back(scale);
      // Adding 50 before the division rounds the height: 150 at 125 percent is 187.5 and becomes
      // 188.
      const int32_t w = 560 * scale / 100, h = (150 * scale + 50) / 100;
      Image img{w, h, std::vector<uint8_t>(static_cast<size_t>(w * h * 4), 255)};
      for (size_t i = 0; i < img.rgba.size(); i += 4) img.rgba[i] = 10;  // red 10, rest 255
      return img;
    };
  }
};

TEST(LoadHeader, ScalesTheChosenAssetToTheWindow) {
  for (auto [dpi, scale, w, h] :
       {std::tuple{96, 100, 560, 150}, {110, 125, 642, 172}, {336, 300, 1960, 525}}) {
    FakeAssets assets;
    Header hdr = loadHeader(dpi, assets.source());
    EXPECT_EQ(assets.asked, std::vector<int>{scale}) << dpi;
    ASSERT_EQ(hdr.w, w);
    ASSERT_EQ(hdr.h, h);
    ASSERT_EQ(hdr.pix.size(), static_cast<size_t>(w * h * 4));
    // Blue, green, red, alpha.
    EXPECT_EQ(hdr.pix[0], 255);
    EXPECT_EQ(hdr.pix[2], 10);
    // The last pixel's red byte sits two from the end, just before its alpha.
    EXPECT_EQ(hdr.pix[hdr.pix.size() - 2], 10);
  }
}

TEST(LoadHeader, MissingOrBrokenAssetLeavesNoPixels) {
  const HeaderSource missing = [](int) { return std::nullopt; };
  // The size is plausible but three bytes cannot fill it; 560 × 150 pixels need 336000.
  const HeaderSource broken = [](int) { return Image{560, 150, {1, 2, 3}}; };
  for (const HeaderSource& src : {missing, broken, HeaderSource{}}) {
    Header hdr = loadHeader(144, src);
    EXPECT_TRUE(hdr.pix.empty());
    EXPECT_EQ(hdr.w, 840);
    EXPECT_EQ(hdr.h, 225);
  }
}

}  // namespace
}  // namespace gui

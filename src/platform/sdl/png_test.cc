/*
 * Checks the PNG decoder against art embedded in the program: the listed headers and icons must
 * decode to their sizes at four bytes a pixel, damaged input must give an error, and a header
 * asked for by scale must have the matching width. The first two tests pass raw bytes from
 * EmbeddedAsset to DecodePng, while the last goes through EmbeddedHeader.
 */
#include "platform/sdl/png.h"

#include <gtest/gtest.h>

#include <string>

#include "gui/dpi.h"
#include "platform/assets.h"

namespace platform::sdl {
namespace {

TEST(EmbeddedArt, EveryHeaderAndIconDecodesAtItsSize) {
  struct Case {
    std::string name;
    int w, h;
    bool opaque;
  } cases[] = {
      {"assets/header_100.png", 560, 150, true},  {"assets/header_125.png", 700, 188, true},
      {"assets/header_150.png", 840, 225, true},  {"assets/header_175.png", 980, 262, true},
      {"assets/header_200.png", 1120, 300, true}, {"assets/header_250.png", 1400, 375, true},
      {"assets/header_300.png", 1680, 450, true}, {"assets/icon_16.png", 16, 16, false},
      {"assets/icon_64.png", 64, 64, false},      {"assets/icon_256.png", 256, 256, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto data = EmbeddedAsset(c.name);
    // Bit depth 8; colour type 2 (RGB) for header art, 6 (RGBA) for icons.
    ASSERT_GT(data.size(), 26u);
    // A PNG's 8-byte signature, the first chunk's length and type, and the width and height, 4
    // bytes each, put the bit depth at offset 24 and the colour type at 25.
    EXPECT_EQ(data[24], 8);
    EXPECT_EQ(data[25], c.opaque ? 2 : 6);
    auto img = DecodePng(data);
    ASSERT_TRUE(img) << img.error().message();
    EXPECT_EQ(img->w, c.w);
    EXPECT_EQ(img->h, c.h);
    // Fatal on a mismatch, because the checks below index the buffer directly: a 16 by 16 icon has
    // 1024 bytes, with its centre alpha at (8 * 16 + 8) * 4 + 3 = 547.
    ASSERT_EQ(img->rgba.size(), size_t(c.w) * c.h * 4);
    if (c.opaque) {
      // The bottom row melts into the window's background, 0x1F2121.
      const uint8_t* p = &img->rgba[(size_t(c.h - 1) * c.w + c.w / 2) * 4];
      EXPECT_NEAR(p[0], 0x1F, 2);
      EXPECT_NEAR(p[1], 0x21, 2);
      EXPECT_NEAR(p[2], 0x21, 2);
      EXPECT_EQ(p[3], 255);
    } else {
      EXPECT_EQ(img->rgba[3], 0) << "icon corners are transparent";
      EXPECT_EQ(img->rgba[(size_t(c.h / 2) * c.w + c.w / 2) * 4 + 3], 255);
    }
  }
}

TEST(DecodePng, RejectsDamagedData) {
  auto good = EmbeddedAsset("assets/icon_32.png");
  ASSERT_FALSE(good.empty());
  std::vector<uint8_t> flipped(good.begin(), good.end());
  flipped[flipped.size() / 2] ^= 0x40;  // breaks a chunk's CRC
  const std::vector<uint8_t> cases[] = {
      {},
      {good.begin(), good.begin() + good.size() / 2},
      flipped,
      std::vector<uint8_t>(200, 0x89),
  };
  for (const auto& data : cases) EXPECT_FALSE(DecodePng(data)) << data.size() << " bytes";
}

TEST(EmbeddedHeader, ServesEveryScaleTheWindowAsksFor) {
  for (int scale : gui::kHeaderScales) {
    auto img = EmbeddedHeader(scale);
    ASSERT_TRUE(img) << scale;
    // Widths grow from 560 at 100 percent, so 125 gives 700.
    EXPECT_EQ(img->w, 560 * scale / 100);
  }
  EXPECT_FALSE(EmbeddedHeader(400));
}

}  // namespace
}  // namespace platform::sdl

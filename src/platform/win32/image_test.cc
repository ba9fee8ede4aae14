/*
 * Runs the real decoder and icon builder on the embedded assets and checks sizes, alpha, channel
 * order and failure on bad input. The tests need the assets linked in and a system that can create
 * icons.
 */
#include "platform/win32/image.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/assets.h"

namespace platform::win32 {
namespace {

TEST(DecodeImage, GivesEveryEmbeddedHeaderAtItsSizeOpaque) {
  const struct {
    int scale;
    int32_t w, h;
  } cases[] = {{100, 560, 150},  {125, 700, 188},  {150, 840, 225}, {175, 980, 262},
               {200, 1120, 300}, {250, 1400, 375}, {300, 1680, 450}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.scale);
    std::optional<gui::Image> img = EmbeddedHeader(c.scale);
    ASSERT_TRUE(img);
    EXPECT_EQ(img->w, c.w);
    EXPECT_EQ(img->h, c.h);
    ASSERT_EQ(img->rgba.size(), size_t(c.w) * size_t(c.h) * 4);
    // Starts at 3 and steps by 4 to visit the alpha bytes alone; ASSERT stops at the first bad one
    // instead of reporting thousands.
    for (size_t i = 3; i < img->rgba.size(); i += 4) ASSERT_EQ(img->rgba[i], 255) << i;
  }
  EXPECT_FALSE(EmbeddedHeader(110));  // no such asset
}

TEST(DecodeImage, KeepsTheChannelOrderAndFailsOnDamage) {
  // The icon's corner is transparent; its centre is the opaque amber face,
  // far more red than blue, which shows the channels come out as RGBA.
  std::span<const uint8_t> png = platform::EmbeddedAsset("assets/icon_64.png");
  ASSERT_FALSE(png.empty());
  auto img = DecodeImage(png);
  ASSERT_TRUE(img) << img.error().message();
  ASSERT_EQ(img->w, 64);
  ASSERT_EQ(img->h, 64);
  EXPECT_EQ(img->rgba[3], 0);
  // Row 32, column 32 of 64-pixel rows: pixel 2080, byte 8320.
  const uint8_t* centre = &img->rgba[(32 * 64 + 32) * 4];
  EXPECT_EQ(centre[3], 255);
  EXPECT_GT(centre[0], centre[2] + 60);

  // Half the file still begins like a PNG, so this covers damage found after the format is
  // recognised, unlike the junk bytes below.
  std::vector<uint8_t> cut(png.begin(), png.begin() + static_cast<ptrdiff_t>(png.size() / 2));
  EXPECT_FALSE(DecodeImage(cut));
  EXPECT_FALSE(DecodeImage({}));
  const std::vector<uint8_t> junk(100, 0x5A);
  EXPECT_FALSE(DecodeImage(junk));
}

TEST(EmbeddedIcon, MakesIconsOfTheNearestSizeAtLeastAsLarge) {
  // 36 lies between two stored sizes and goes up to 40; 300 exceeds them all and gets the largest.
  const struct { int asked, want; } cases[] = {{16, 16}, {32, 32}, {36, 40}, {48, 48}, {300, 256}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.asked);
    HICON icon = EmbeddedIcon(c.asked);
    ASSERT_NE(icon, nullptr);
    ICONINFO info{};
    ASSERT_TRUE(GetIconInfo(icon, &info));
    BITMAP bm{};
    GetObjectW(info.hbmColor, sizeof(bm), &bm);
    EXPECT_EQ(bm.bmWidth, c.want);
    EXPECT_EQ(bm.bmHeight, c.want);
    // GetIconInfo hands out fresh copies of both bitmaps, which the caller must delete apart from
    // the icon itself.
    DeleteObject(info.hbmColor);
    DeleteObject(info.hbmMask);
    DestroyIcon(icon);
  }
}

}  // namespace
}  // namespace platform::win32

#include "gui/raster.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <optional>
#include <random>
#include <utility>
#include <vector>

namespace gui {
namespace {

// Pixel (x, y) as 0xAARRGGBB.
uint32_t pixelAt(const BackBuffer& b, int x, int y) {
  const uint8_t* p = b.bytes() + (static_cast<size_t>(y) * b.bw() + x) * 4;
  return uint32_t{p[3]} << 24 | uint32_t{p[2]} << 16 | uint32_t{p[1]} << 8 | p[0];
}

TEST(Blend, MixesColourBytesByCoverageAndLeavesAlpha) {
  struct Case {
    double a;
    uint32_t want;  // over a pixel filled with 0x000000 (alpha 255)
  };
  const Case cases[] = {
      {0.5, 0xFF808080},  // 127.5 rounds up
      {1, 0xFFFFFFFF},   {7, 0xFFFFFFFF},    {0, 0xFF000000},
      {-1, 0xFF000000},  {0.25, 0xFF404040},  // 63.75 + 0.5 truncates to 64
  };
  for (const Case& c : cases) {
    BackBuffer b;
    b.ensureBack(2, 2);
    b.fill({0, 0, 2, 2}, 0x000000);
    b.blend(1, 1, 0xFFFFFF, c.a);
    EXPECT_EQ(pixelAt(b, 1, 1), c.want) << "a=" << c.a;
    EXPECT_EQ(pixelAt(b, 0, 1), 0xFF000000u);
  }
}

TEST(Blend, OutsideTheBufferDoesNothing) {
  BackBuffer b;
  b.ensureBack(2, 2);
  for (auto [x, y] : {std::pair{-1, 0}, {0, -1}, {2, 0}, {0, 2}}) b.blend(x, y, 0xFFFFFF, 1);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 2; ++x) EXPECT_EQ(pixelAt(b, x, y), 0u);
}

TEST(Cover, EdgesCornersAndCapsules) {
  struct Case {
    int x, y;
    double rad;
    Box box;
    double want;
  };
  const Box square{0, 0, 10, 10}, pill{0, 0, 20, 10};
  const Case cases[] = {
      {9, 5, 0, square, 1},        {10, 5, 0, square, 0},
      {-1, 5, 0, square, 0},       {10, 5, 0, {0, 0, 10.5, 10}, 0.5},
      {0, 0, 5, pill, 0},          {19, 0, 5, pill, 0},
      {1, 1, 5, pill, 0.5502525},  {0, 4, 5, pill, 0.9723073},
      {19, 4, 5, pill, 0.9723073}, {2, 4, 5, pill, 1},
      {9, 4, 5, pill, 1},          {10, 0, 5, pill, 1},
  };
  for (const Case& c : cases) {
    EXPECT_NEAR(cover(c.x, c.y, c.rad, c.box), c.want, 1e-6)
        << c.x << "," << c.y << " rad " << c.rad;
  }
}

TEST(Fill, ClipsToTheBufferAndIgnoresEmptyRects) {
  BackBuffer b;
  b.ensureBack(4, 3);
  b.fill({-2, -1, 2, 2}, 0x123456);
  b.fill({3, 0, 3, 3}, 0xFFFFFF);  // empty
  b.fill({3, 2, 2, 1}, 0xFFFFFF);  // inverted
  for (int y = 0; y < 3; ++y) {
    for (int x = 0; x < 4; ++x) {
      EXPECT_EQ(pixelAt(b, x, y), x < 2 && y < 2 ? 0xFF123456u : 0u) << x << "," << y;
    }
  }
}

// shape must give exactly what blending every pixel of the box by its
// coverage gives, whatever shortcuts it takes inside.
TEST(Shape, MatchesPerPixelCoverage) {
  struct Case {
    Box box;
    double rad;
    std::optional<Box> clip;
    double clipRad;
  };
  const Case cases[] = {
      {{3, 4, 40, 20}, 6, std::nullopt, 0},
      {{2.3, 1.7, 37.6, 9.2}, 3.75, std::nullopt, 0},    // fractional edges
      {{-10, -5, 20, 12}, 8.5, Box{0, 0, 60, 30}, 2},    // partly outside the buffer
      {{5, 5, 50, 25}, 0, Box{8, 8, 30, 22}, 7},         // a clip inside the shape
      {{-4.5, 10, 12.5, 18}, 4, Box{2, 10, 58, 18}, 4},  // progress fill in its track
      {{40, 2, 70, 28}, 15, std::nullopt, 0},            // circle over the right edge
      {{10, 10, 10, 20}, 0, std::nullopt, 0},            // empty
  };
  for (const Case& c : cases) {
    BackBuffer got, want;
    for (BackBuffer* b : {&got, &want}) {
      b->ensureBack(60, 30);
      b->fill({0, 0, 60, 30}, 0x204060);
    }
    auto colAt = [](int y) { return lerpCol(0xF3C37D, 0xE9AC58, y / 30.0); };
    got.shape(c.box, c.rad, colAt, c.clip ? &*c.clip : nullptr, c.clipRad);
    for (int y = 0; y < 30; ++y) {
      for (int x = 0; x < 60; ++x) {
        double a = cover(x, y, c.rad, c.box);
        if (c.clip) a = std::min(a, cover(x, y, c.clipRad, *c.clip));
        want.blend(x, y, colAt(y), a);
      }
    }
    EXPECT_EQ(std::memcmp(got.bytes(), want.bytes(), 60 * 30 * 4), 0)
        << "box " << c.box.l << "," << c.box.t << "," << c.box.r << "," << c.box.b;
  }
}

TEST(Colour, LerpAndCref) {
  EXPECT_EQ(lerpCol(0xFF112233, 0x445566, 0), 0x112233u);
  EXPECT_EQ(lerpCol(0x112233, 0xFF445566, 1), 0x445566u);
  EXPECT_EQ(lerpCol(0x000000, 0x0000FF, 0.5), 0x000080u);
  EXPECT_EQ(lerpCol(0xF3C37D, 0xE9AC58, 0.5), 0xEEB86Bu);  // 0xEE.0, 0xB7.8, 0x6A.8 rounded
  EXPECT_EQ(cref(0x123456), 0x563412u);
  EXPECT_EQ(cref(0xFFE9AC58), 0x58ACE9u);
  EXPECT_EQ(solid(0xABCDEF)(1234), 0xABCDEFu);
}

Image opaqueNoise(int32_t w, int32_t h) {
  Image img{w, h, std::vector<uint8_t>(static_cast<size_t>(w * h * 4))};
  std::mt19937 rng(7);
  for (size_t i = 0; i < img.rgba.size(); ++i)
    img.rgba[i] = i % 4 == 3 ? 255 : static_cast<uint8_t>(rng());
  return img;
}

TEST(Resample, SameSizeReproducesAnOpaqueImage) {
  const Image img = opaqueNoise(13, 7);
  std::vector<uint8_t> out = resample(img, 13, 7);
  ASSERT_EQ(out.size(), img.rgba.size());
  for (size_t i = 0; i < out.size(); i += 4) {
    ASSERT_EQ(out[i + 0], img.rgba[i + 2]) << i;  // blue
    ASSERT_EQ(out[i + 1], img.rgba[i + 1]) << i;
    ASSERT_EQ(out[i + 2], img.rgba[i + 0]) << i;  // red
    ASSERT_EQ(out[i + 3], 255) << i;
  }
}

TEST(Resample, FiltersAtPixelCentres) {
  // Black and white side by side, halved: the centre falls between them.
  Image pair{2, 1, {0, 0, 0, 255, 255, 255, 255, 255}};
  EXPECT_EQ(resample(pair, 1, 1), (std::vector<uint8_t>{128, 128, 128, 255}));
  // Scaled up, edges repeat rather than fade out: the first and last output
  // pixels are the source's own.
  std::vector<uint8_t> wide = resample(pair, 4, 1);
  EXPECT_EQ(wide, (std::vector<uint8_t>{0, 0, 0, 255, 64, 64, 64, 255, 191, 191, 191, 255, 255, 255,
                                        255, 255}));
  // Transparent pixels count as black; half-transparent ones are premultiplied.
  Image seeThrough{2, 1, {255, 255, 255, 0, 200, 100, 50, 128}};
  EXPECT_EQ(resample(seeThrough, 2, 1), (std::vector<uint8_t>{0, 0, 0, 255, 25, 50, 100, 255}));
  // Inconsistent or empty input gives nothing.
  EXPECT_TRUE(resample(Image{2, 2, {1, 2, 3}}, 2, 2).empty());
  EXPECT_TRUE(resample(pair, 0, 3).empty());
}

TEST(BackBuffer, KeepsItsPixelsAtTheSameSizeAndRemakesOnAChange) {
  BackBuffer b;
  b.ensureBack(3, 2);
  b.fill({0, 0, 3, 2}, 0x010203);
  b.ensureBack(3, 2);
  EXPECT_EQ(pixelAt(b, 2, 1), 0xFF010203u);
  b.ensureBack(5, 4);
  EXPECT_EQ(b.bw(), 5);
  EXPECT_EQ(b.bh(), 4);
  EXPECT_EQ(pixelAt(b, 4, 3), 0u);
  Canvas c = b.canvas();
  EXPECT_EQ(c.pix, b.bytes());
  EXPECT_EQ(c.w, 5);
  EXPECT_EQ(c.h, 4);
}

TEST(BackBuffer, PaintsIntoTheStoragesMemoryAndKeepsItsOwnWithoutIt) {
  // Poisoned memory shows that the buffer clears what it is given.
  std::vector<uint32_t> memory(5 * 4, 0xDEADBEEF);
  std::vector<std::pair<int32_t, int32_t>> asked;
  bool give = true;
  BackBuffer b;
  b.setStorage([&](int32_t w, int32_t h) -> uint8_t* {
    asked.emplace_back(w, h);
    return give ? reinterpret_cast<uint8_t*>(memory.data()) : nullptr;
  });
  b.ensureBack(5, 4);
  ASSERT_EQ(b.bytes(), reinterpret_cast<uint8_t*>(memory.data()));
  EXPECT_EQ(memory[19], 0u);
  b.fill({4, 3, 5, 4}, 0x0A0B0C);
  EXPECT_EQ(memory[19], 0xFF0A0B0Cu);
  b.ensureBack(5, 4);  // same size: not asked again
  EXPECT_EQ(asked.size(), 1u);

  give = false;
  b.ensureBack(2, 2);
  EXPECT_EQ(asked.back(), (std::pair<int32_t, int32_t>{2, 2}));
  EXPECT_NE(b.bytes(), reinterpret_cast<uint8_t*>(memory.data()));
  b.fill({0, 0, 2, 2}, 0x010203);
  EXPECT_EQ(pixelAt(b, 1, 1), 0xFF010203u);
  EXPECT_EQ(memory[0], 0u);  // the storage's memory is no longer written
}

}  // namespace
}  // namespace gui

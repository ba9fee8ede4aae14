/*
 * Checks how chunks are turned into blobs and how times are formatted as UTC text. Blob cases look
 * at the type byte and then decode the blob back to the original chunk, so a wrong choice of type
 * and damaged content both show up. The sampling test calls the judgement directly, because a
 * stored blob alone doesn't tell whether compression was tried first.
 */
#include "tools/publish/blob_codec.h"

#include <gtest/gtest.h>

#include "manifest/blob.h"
#include "manifest/manifest.h"
#include "support/bytes.h"
#include "tools/publish/encode.h"

namespace publish {
namespace {

TEST(Rfc3339Utc, WritesTheUtcCalendarTime) {
  using namespace std::chrono;
  struct Case {
    sys_seconds t;
    const char* want;
  } cases[] = {
      {sys_days{1970y / 1 / 1}, "1970-01-01T00:00:00Z"},
      {sys_days{2024y / 2 / 29} + 23h + 59min + 59s, "2024-02-29T23:59:59Z"},
      {sys_days{1969y / 12 / 31} + 12h, "1969-12-31T12:00:00Z"},
  };
  // The added 999 ms must be dropped by rounding down, not towards zero. The 1969 case tells them
  // apart: 12:00:00.999 is -43199.001 s from the epoch, which rounds down to 12:00:00 but
  // truncates to 12:00:01.
  for (const auto& c : cases) EXPECT_EQ(Rfc3339Utc(c.t + 999ms), c.want);
}

TEST(MakeBlob, StoresWhatDoesNotCompressAndCompressesTheRest) {
  const size_t kMiB = 1 << 20;
  // In the 1 MiB chunks the samples are 8192 bytes long and start 148626 bytes apart. A text tail
  // of 300000 bytes starts at 748576, so the last two samples lie wholly in it and the one at
  // 743130 partly, enough to have the chunk compressed. The 20000-byte chunks are below the
  // sampling limit and go straight to EncodeBlob.
  struct Case {
    const char* name;
    std::string chunk;
    int want_type;
  } cases[] = {
      {"random", support::RandomBytes(kMiB, 1), 0},
      {"text", support::TextBytes(kMiB, 2), 1},
      {"random with a text tail",
       support::RandomBytes(kMiB - 300000, 3) + support::TextBytes(300000, 4), 1},
      {"text with a random tail",
       support::TextBytes(300000, 5) + support::RandomBytes(kMiB - 300000, 6), 1},
      {"small random, tried whole", support::RandomBytes(20000, 7), 0},
      {"small text", support::TextBytes(20000, 8), 1},
      {"one byte", "x", 0},
  };
  for (const auto& c : cases) {
    std::string blob = MakeBlob(c.chunk);
    ASSERT_FALSE(blob.empty()) << c.name;
    EXPECT_EQ(blob[0], c.want_type) << c.name;
    if (c.want_type == 1) {
      EXPECT_LT(blob.size(), c.chunk.size()) << c.name;
    }
    auto back = manifest::DecodeBlob(blob, manifest::SHA256Hex(c.chunk),
                                     static_cast<int64_t>(c.chunk.size()));
    ASSERT_TRUE(back.has_value()) << c.name << ": " << back.error().message();
    EXPECT_EQ(*back, c.chunk) << c.name;
  }
}

// The published chunks are small (tens of KiB), and random ones among them
// must still be recognised without a full compression.
TEST(LooksIncompressible, JudgesChunksOfEverySizeFromSamples) {
  const size_t kKiB = 1 << 10;
  // A sample is 1/32 of the chunk, up to 8 KiB, and must be at least 1024 bytes. 40 KiB gives
  // 1280, so it is judged; 30000 bytes give 937, so the answer is false even for random data. In
  // the mixed 64 KiB chunk, the samples at 45345, 54414 and 63483 fall in the text.
  struct Case {
    const char* name;
    std::string chunk;
    bool want;
  } cases[] = {
      {"random, 1 MiB", support::RandomBytes(1024 * kKiB, 1), true},
      {"random, 64 KiB", support::RandomBytes(64 * kKiB, 2), true},
      {"random, 40 KiB", support::RandomBytes(40 * kKiB, 3), true},
      {"text, 64 KiB", support::TextBytes(64 * kKiB, 4), false},
      {"random with a text tail, 64 KiB",
       support::RandomBytes(40 * kKiB, 5) + support::TextBytes(24 * kKiB, 6), false},
      {"random, too small to sample", support::RandomBytes(30000, 7), false},
  };
  for (const auto& c : cases) EXPECT_EQ(LooksIncompressible(c.chunk), c.want) << c.name;
}

}  // namespace
}  // namespace publish

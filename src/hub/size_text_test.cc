#include "hub/size_text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace hub {
namespace {

TEST(SizeText, Table) {
  const struct {
    int64_t bytes;
    const char* want;
  } cases[] = {
      {0, "0 MB"},
      {1'499'999, "1 MB"},
      {2'500'000, "2 MB"},  // exact tie goes to even
      {3'500'000, "4 MB"},
      {999'500'000, "1000 MB"},
      {999'999'999, "1000 MB"},
      {1'000'000'000, "1.0 GB"},
      {1'250'000'000, "1.2 GB"},  // exact tie
      {1'350'000'000, "1.4 GB"},  // 1.35 is a little above in binary
      {std::numeric_limits<int64_t>::max(), "9223372036.9 GB"},
  };
  for (const auto& c : cases) EXPECT_EQ(sizeText(c.bytes), c.want) << c.bytes;
}

}  // namespace
}  // namespace hub

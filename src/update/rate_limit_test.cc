// The download rate limit's bucket on a virtual clock: what it lets through
// over time, refunds, and a cancelled wait.
#include "update/rate_limit.h"

#include <gtest/gtest.h>

#include <vector>

namespace update {
namespace {

struct Virtual {
  TokenBucket::Clock::time_point now{};
  std::vector<double> waits;  // seconds, in order
  TokenBucket bucket(int64_t rate) {
    return TokenBucket(
        rate, [this] { return now; },
        [this](const base::Context& ctx, TokenBucket::Clock::duration d) {
          if (ctx.Done()) return false;
          waits.push_back(std::chrono::duration<double>(d).count());
          now += d;
          return true;
        });
  }
  double elapsed() const {
    return std::chrono::duration<double>(now - TokenBucket::Clock::time_point{}).count();
  }
};

TEST(TokenBucket, LetsThroughTheRateOnAverage) {
  Virtual v;
  auto b = v.bucket(1000);
  const auto ctx = base::Context::Background();
  // A quarter second's worth is there at once; then each 1000 bytes cost a second.
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(b.Take(ctx, 1000));
  EXPECT_NEAR(v.elapsed(), 9.0 - 0.25, 1e-6);
  // Time passing while nothing is asked fills only a quarter second's worth.
  v.now += std::chrono::seconds(60);
  v.waits.clear();
  ASSERT_TRUE(b.Take(ctx, 1000));  // still owes the last 1000
  EXPECT_TRUE(v.waits.empty());
  ASSERT_TRUE(b.Take(ctx, 1000));
  ASSERT_EQ(v.waits.size(), 1u);
  EXPECT_NEAR(v.waits[0], 0.75, 1e-6);
}

TEST(TokenBucket, SettlingRefundsWhatDidNotArriveAndChargesWhatDid) {
  Virtual v;
  auto b = v.bucket(1000);
  const auto ctx = base::Context::Background();
  ASSERT_TRUE(b.Take(ctx, 4000));  // 250 there: 3750 owed
  b.Settle(-3500);                 // only 500 came: 250 owed
  ASSERT_TRUE(b.Take(ctx, 100));   // after a quarter second
  b.Settle(2000);                  // a body larger than taken: 2100 owed
  ASSERT_TRUE(b.Take(ctx, 1));
  ASSERT_EQ(v.waits.size(), 2u);
  EXPECT_NEAR(v.waits[0], 0.25, 1e-6);
  EXPECT_NEAR(v.waits[1], 2.1, 1e-6);
}

TEST(TokenBucket, CancelledWaitFails) {
  Virtual v;
  auto b = v.bucket(10);
  auto ctx = base::Context::WithCancel(base::Context::Background());
  ASSERT_TRUE(b.Take(ctx, 100));
  ctx.Cancel();
  auto s = b.Take(ctx, 1);
  ASSERT_FALSE(s);
  EXPECT_TRUE(s.error().Is(base::ErrorKind::kCanceled));
}

}  // namespace
}  // namespace update

// One download rate limit for everything an Updater fetches: a token bucket
// shared by every worker and connection. A request waits while the bucket
// is in debt, takes what it expects to receive, and settles the difference
// once the body is in; the bucket refills at the rate, holding at most a
// quarter second's worth, so the average never exceeds the rate and a
// request never waits behind its own deadline. Any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>

#include "base/context.h"
#include "base/error.h"

namespace update {

class TokenBucket {
 public:
  using Clock = std::chrono::steady_clock;
  // Sleeps for a duration unless `ctx` ends first (then false).
  using Sleep = std::function<bool(const base::Context& ctx, Clock::duration d)>;

  // `rate`: bytes per second, at least 1. The clock and the sleep are the
  // system's unless a test brings a virtual pair.
  explicit TokenBucket(int64_t rate, std::function<Clock::time_point()> now = Clock::now,
                       Sleep sleep = {});

  // Waits while the bucket is in debt, then takes `n` bytes (it may go into
  // debt by them). Fails with the context's error when it ends meanwhile.
  base::Status Take(const base::Context& ctx, int64_t n);
  // Corrects what a Take took: `n` more bytes arrived (negative: fewer).
  void Settle(int64_t n);

  int64_t rate() const { return rate_; }

 private:
  void RefillLocked();

  const int64_t rate_;
  const double capacity_;
  const std::function<Clock::time_point()> now_;
  const Sleep sleep_;
  std::mutex mu_;
  double tokens_;
  Clock::time_point at_;
};

}  // namespace update

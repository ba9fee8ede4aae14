/*
 * Tokens are refilled lazily from the time elapsed, on every pass of Take and in Settle, under one
 * mutex. A negative balance is the debt that Take sleeps off before trying again.
 */
#include "update/rate_limit.h"

#include <algorithm>

namespace update {

// The initial time comes from the member now_, declared before at_, because the parameter has been
// moved from by then.
TokenBucket::TokenBucket(int64_t rate, std::function<Clock::time_point()> now, Sleep sleep)
    : rate_(std::max<int64_t>(rate, 1)),
      capacity_(static_cast<double>(rate_) / 4),
      now_(std::move(now)),
      sleep_(sleep ? std::move(sleep) : Sleep([](const base::Context& ctx, Clock::duration d) {
        return ctx.Sleep(d);
      })),
      tokens_(capacity_),
      at_(now_()) {}

void TokenBucket::RefillLocked() {
  const auto now = now_();
  const double secs = std::chrono::duration<double>(now - at_).count();
  at_ = now;
  if (secs > 0) tokens_ = std::min(capacity_, tokens_ + secs * static_cast<double>(rate_));
}

base::Status TokenBucket::Take(const base::Context& ctx, int64_t n) {
  while (true) {
    Clock::duration wait;
    {
      std::lock_guard lock(mu_);
      RefillLocked();
      // Zero is enough, so n may exceed the capacity: at rate 1000 a full bucket holds 250, and
      // taking 4000 leaves -3750, a 3.75 second wait.
      if (tokens_ >= 0) {
        tokens_ -= static_cast<double>(n);
        return {};
      }
      wait = std::chrono::duration_cast<Clock::duration>(
          std::chrono::duration<double>(-tokens_ / static_cast<double>(rate_)));
    }
    // Others waiting wake as well and all but one find the debt again.
    if (!sleep_(ctx, std::max(wait, Clock::duration(1)))) {
      auto err = ctx.Err();
      return base::Fail(err ? *err : base::Error("canceled", base::ErrorKind::kCanceled));
    }
  }
}

void TokenBucket::Settle(int64_t n) {
  std::lock_guard lock(mu_);
  RefillLocked();
  tokens_ = std::min(capacity_, tokens_ - static_cast<double>(n));
}

}  // namespace update

/*
 * Passes actions through a single slot: mu_ guards slot_, and cv_ wakes a receiver once it fills.
 */
#include "hub/hub.h"

namespace hub {

bool ActionQueue::TrySend(Action a) {
  {
    std::lock_guard lock(mu_);
    if (slot_) return false;
    slot_ = a;
  }
  // The lock is already released here, so the woken receiver can take mu_ at once.
  cv_.notify_one();
  return true;
}

Action ActionQueue::Receive() {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return slot_.has_value(); });
  Action a = *slot_;
  slot_.reset();
  return a;
}

std::optional<Action> ActionQueue::ReceiveFor(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mu_);
  if (!cv_.wait_for(lock, timeout, [&] { return slot_.has_value(); })) return std::nullopt;
  Action a = *slot_;
  slot_.reset();
  return a;
}

}  // namespace hub

// Cancellation and deadlines for network work: a tree of contexts, as cheap
// to copy as a shared pointer. Cancelling a context cancels its children;
// a child's deadline is never later than its parent's.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "base/error.h"

namespace base {

class Context {
 public:
  using Clock = std::chrono::steady_clock;

  // The root: never cancelled, no deadline.
  static Context Background();
  // A child that can be cancelled with Cancel().
  static Context WithCancel(const Context& parent);
  // A child that is cancelled when `timeout` has passed (or with Cancel()).
  static Context WithTimeout(const Context& parent, Clock::duration timeout);

  // Cancels this context and its children. Idempotent; any thread.
  void Cancel() const;
  // Empty while live; "context canceled" (kCanceled) or
  // "context deadline exceeded" (kDeadlineExceeded) once done.
  std::optional<Error> Err() const;
  bool Done() const { return Err().has_value(); }
  // The effective deadline, if any.
  std::optional<Clock::time_point> Deadline() const;
  // Sleeps for `d` unless the context ends first; returns false then.
  bool Sleep(Clock::duration d) const;

  struct State;

 private:
  explicit Context(std::shared_ptr<State> s) : s_(std::move(s)) {}
  std::shared_ptr<State> s_;
};

}  // namespace base

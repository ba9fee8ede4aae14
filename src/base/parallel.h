// Running the tasks 0 .. n-1 on a few threads. The calling thread works too,
// so a thread that can't be started only slows the run down. The outcome
// doesn't depend on timing: indexes are handed out in order, none after the
// first failure, and the error returned is the one of the lowest failing
// index. An exception never leaves a task: it becomes that task's failure.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <limits>
#include <mutex>
#include <optional>

#include "base/error.h"

namespace base {

// The thread count for a request of `threads` (0: one per core).
size_t ThreadCount(size_t threads);

// Calls fn(i, worker) for every i in [0, n) on up to ThreadCount(threads)
// threads; `worker`, below that count, tells which per-thread scratch to use.
// Returns once every started task has ended.
Status ParallelFor(size_t n, size_t threads,
                   const std::function<Status(size_t i, size_t worker)>& fn);

// The failure of the lowest-numbered task among those that failed, however
// the tasks' ends interleave: what running them in order would have stopped
// at. Any thread.
class FirstFailure {
 public:
  // Keeps `e` unless a lower task failed.
  void Record(size_t task, Error e);
  // Whether a task below `task` failed: `task` can no longer change the outcome.
  bool Before(size_t task) const { return first_.load() < task; }
  bool Any() const { return first_.load() != kNone; }
  // The failure kept, once every task has ended.
  Status Take();

 private:
  static constexpr size_t kNone = std::numeric_limits<size_t>::max();
  std::mutex mu_;
  std::atomic<size_t> first_{kNone};  // written under mu_
  std::optional<Error> error_;        // under mu_
};

// Turns for at most a fixed number of holders at a time; the others wait.
class Slots {
 public:
  explicit Slots(size_t n) : free_(n) {}
  void Take();
  void Give();

  // One turn, held for the guard's scope.
  class Held {
   public:
    explicit Held(Slots& s) : s_(s) { s_.Take(); }
    ~Held() { s_.Give(); }
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;

   private:
    Slots& s_;
  };

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  size_t free_;
};

}  // namespace base

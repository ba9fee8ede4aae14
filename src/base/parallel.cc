/*
 * Workers draw indexes from one atomic counter until it passes n or a failure is recorded; the
 * calling thread is worker 0. Failures meet in one FirstFailure, written under its mutex and
 * polled without it, and its result is read only after the pool has joined. Slots is a separate
 * counting gate.
 */
#include "base/parallel.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <new>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

namespace base {

size_t ThreadCount(size_t threads) {
  if (threads > 0) return threads;
  // hardware_concurrency() may return 0 when the count is unknown.
  return std::max(1u, std::thread::hardware_concurrency());
}

Status ParallelFor(size_t n, size_t threads,
                   const std::function<Status(size_t i, size_t worker)>& fn) {
  std::atomic<size_t> next{0};
  FirstFailure failure;
  auto record = [&](size_t i, Error e) { failure.Record(i, std::move(e)); };
  auto work = [&](size_t worker) {
    while (!failure.Any()) {
      // An index once drawn is run even if a failure arrives meanwhile, so every index below a
      // failed one also gets its say.
      size_t i = next.fetch_add(1);
      if (i >= n) return;
      try {
        if (auto s = fn(i, worker); !s) record(i, std::move(s.error()));
      } catch (const std::bad_alloc&) {
        record(i, Error("out of memory"));
      } catch (const std::exception& e) {
        record(i, Errorf("internal error: {}", e.what()));
      } catch (...) {
        record(i, Error("internal error"));
      }
    }
  };
  // At least 1, so count - 1 can't wrap when n is 0.
  size_t count = std::min(ThreadCount(threads), std::max<size_t>(n, 1));
  {
    std::vector<std::jthread> pool;
    try {
      pool.reserve(count - 1);
      for (size_t w = 1; w < count; ++w) pool.emplace_back(work, w);
    } catch (const std::exception&) {
      // Fewer threads: the ones started and this one do the rest.
    }
    work(0);
  }  // joins
  return failure.Take();
}

void FirstFailure::Record(size_t task, Error e) {
  std::lock_guard lock(mu_);
  if (task < first_.load()) {
    first_ = task;
    error_ = std::move(e);
  }
}

Status FirstFailure::Take() {
  std::lock_guard lock(mu_);
  if (!error_) return {};
  // Any() turns false again, ready for reuse.
  first_ = kNone;
  return Fail(*std::exchange(error_, std::nullopt));
}

void Slots::Take() {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return free_ > 0; });
  --free_;
}

void Slots::Give() {
  {
    std::lock_guard lock(mu_);
    ++free_;
  }
  cv_.notify_one();
}

}  // namespace base

/*
 * Runs a function over an index range on several threads, the caller's own included. Workers draw
 * indexes from one atomic counter until it passes the end or a failure is flagged, and the errors
 * meet under a mutex where the lowest index wins.
 */
#include "tools/publish/parallel.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace publish {

int ResolveJobs(int jobs) {
  if (jobs > 0) return jobs;
  return std::max(1u, std::thread::hardware_concurrency());
}

base::Status ParallelFor(size_t n, int jobs,
                         const std::function<base::Status(size_t i, int worker)>& fn) {
  std::atomic<size_t> next{0};
  std::atomic<bool> failed{false};
  std::mutex mu;
  // Starts above every real index, so the first failure is always recorded.
  size_t first_index = n;
  std::optional<base::Error> first_error;
  auto record = [&](size_t i, base::Error e) {
    std::lock_guard lock(mu);
    if (i < first_index) {
      first_index = i;
      first_error = std::move(e);
    }
    failed.store(true);
  };
  auto work = [&](int worker) {
    // The flag is read only before an index is taken; a taken index always runs. If 5 fails while
    // 3 is still running and 3 fails too, the error of 3 is returned.
    while (!failed.load()) {
      size_t i = next.fetch_add(1);
      if (i >= n) return;
      try {
        if (auto s = fn(i, worker); !s) record(i, s.error());
      } catch (const std::exception& e) {
        // Exceptions never leave a worker: they become the run's error.
        record(i, base::Errorf("internal error: {}", e.what()));
      }
    }
  };
  // Never more threads than indexes: 8 jobs for 3 indexes give 3 threads. With n = 0 the caller
  // alone runs and returns at once.
  int threads = static_cast<int>(
      std::min<size_t>(static_cast<size_t>(std::max(jobs, 1)), std::max<size_t>(n, 1)));
  {
    // The jthreads join at the end of this block, so the error can be read below without the lock.
    std::vector<std::jthread> pool;
    for (int w = 1; w < threads; ++w) pool.emplace_back(work, w);
    work(0);
  }
  if (first_error) return base::Fail(std::move(*first_error));
  return {};
}

}  // namespace publish

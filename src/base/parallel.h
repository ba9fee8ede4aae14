// Running the tasks 0 .. n-1 on a few threads. The calling thread works too,
// so a thread that can't be started only slows the run down. The outcome
// doesn't depend on timing: indexes are handed out in order, none after the
// first failure, and the error returned is the one of the lowest failing
// index. An exception never leaves a task: it becomes that task's failure.
#pragma once

#include <cstddef>
#include <functional>

#include "base/error.h"

namespace base {

// The thread count for a request of `threads` (0: one per core).
size_t ThreadCount(size_t threads);

// Calls fn(i, worker) for every i in [0, n) on up to ThreadCount(threads)
// threads; `worker`, below that count, tells which per-thread scratch to use.
// Returns once every started task has ended.
Status ParallelFor(size_t n, size_t threads,
                   const std::function<Status(size_t i, size_t worker)>& fn);

}  // namespace base

// A bounded pool of worker threads over an index range. Any thread may call;
// `fn` runs concurrently on up to `jobs` threads and must be safe for that.
#pragma once

#include <cstddef>
#include <functional>

#include "base/error.h"

namespace publish {

// The worker count to use when the caller asked for `jobs` (0: one per core).
int ResolveJobs(int jobs);

// Calls fn(i, worker) for every i in [0, n), handing out indexes in order;
// `worker` is in [0, jobs) and tells which per-worker scratch to use. After the
// first failure no new index is handed out. The error returned is the one of
// the lowest failing index, so it doesn't depend on timing.
base::Status ParallelFor(size_t n, int jobs,
                         const std::function<base::Status(size_t i, int worker)>& fn);

}  // namespace publish

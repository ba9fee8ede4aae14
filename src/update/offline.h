// The error by which callers tell an unreachable update server from every
// other failure. Pure functions; any thread.
#pragma once

#include "base/error.h"

namespace update {

// "can't reach the update server: <cause>", of kind kOffline. The cause
// survives only as text: its own kind is not reachable from the result, so an
// offline error never also counts as, say, a cancellation.
base::Error OfflineError(base::Error cause);

// True when `err` is offline or wraps an offline error at any depth.
bool IsOffline(const base::Error& err);

}  // namespace update

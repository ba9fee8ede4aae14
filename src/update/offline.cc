/*
 * Turns a cause into a kOffline error that keeps only its message, and recognises that kind later.
 */
#include "update/offline.h"

#include <fmt/format.h>

namespace update {

base::Error OfflineError(base::Error cause) {
  return base::Error(fmt::format("can't reach the update server: {}", cause.message()),
                     base::ErrorKind::kOffline);
}

bool IsOffline(const base::Error& err) { return err.Is(base::ErrorKind::kOffline); }

}  // namespace update

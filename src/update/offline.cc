#include "update/offline.h"

#include <fmt/format.h>

namespace update {

base::Error OfflineError(base::Error cause) {
  if (cause.Is(base::ErrorKind::kProxyAuth)) {
    return base::Error::Wrap("can't reach the update server",
                             base::Error(cause.message(), base::ErrorKind::kProxyAuth),
                             base::ErrorKind::kOffline);
  }
  return base::Error(fmt::format("can't reach the update server: {}", cause.message()),
                     base::ErrorKind::kOffline);
}

bool IsOffline(const base::Error& err) { return err.Is(base::ErrorKind::kOffline); }

bool IsProxyAuth(const base::Error& err) { return err.Is(base::ErrorKind::kProxyAuth); }

}  // namespace update

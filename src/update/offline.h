// The error by which callers tell an unreachable update server from every
// other failure. Pure functions; any thread.
#pragma once

#include "base/error.h"

namespace update {

// "can't reach the update server: <cause>", of kind kOffline. The cause
// survives only as text: its own kind is not reachable from the result, so an
// offline error never also counts as, say, a cancellation. Only a proxy's
// demand for credentials (kProxyAuth) stays reachable, for its own advice.
base::Error OfflineError(base::Error cause);

// True when `err` is offline or wraps an offline error at any depth.
bool IsOffline(const base::Error& err);

// What a player reads when a proxy wants a user name and password (HTTP
// 407), instead of advice about the connection.
inline constexpr const char* kProxyAuthText =
    "The proxy asks for a user name and password (set them in HTTPS_PROXY as "
    "http://user:password@host:port)";
// True when a proxy refused `err`'s request for want of credentials.
bool IsProxyAuth(const base::Error& err);

}  // namespace update

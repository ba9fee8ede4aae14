// Window mode: the hub window on this machine's display, with the hub body on
// a worker thread. Call on the process's first thread.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "hub/hub.h"

namespace launcher {

// Opens the hub window with `footer` and runs `body` behind it; gives the
// exit status, or nothing when no display can be opened (the caller then
// runs without a window). When the user closes the window the process ends
// here at once with status 1, without waiting for the body.
std::optional<int> runWindowMode(const std::string& footer, std::function<int(hub::Hub&)> body);

}  // namespace launcher

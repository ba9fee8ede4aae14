// Window mode: shows the hub window on the calling thread while the hub
// controller runs on a worker thread, and gives the process's exit status.
// Call it on the thread that owns the window host (the process's first).
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "gui/dpi.h"
#include "gui/host.h"
#include "hub/hub.h"

namespace gui {

// Runs `body` with the window's Hub on a worker thread and the host's event
// loop on this one. When the body returns 0 and the user has not closed the
// window, the final view stays `linger` before the window closes; any other
// result closes it at once and is returned. When the user closes the window,
// returns 1 at once without waiting for the body: the worker is left running
// and the caller is expected to end the process. `host` and `renderer` need
// only outlive this call.
int runWindow(WindowHost& host, TextRenderer& renderer, std::string footer,
              std::function<int(hub::Hub&)> body, HeaderSource header = {},
              std::chrono::milliseconds linger = std::chrono::milliseconds(700));

}  // namespace gui

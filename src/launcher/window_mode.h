// Window mode: the hub window on this machine's display, with the hub body on
// a worker thread. Call on the process's first thread.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "hub/hub.h"

namespace gui {
class WindowHost;
}

namespace launcher {

// The hub window, made but not shown yet.
class HubWindow {
 public:
  explicit HubWindow(std::unique_ptr<gui::WindowHost> host);
  ~HubWindow();
  HubWindow(const HubWindow&) = delete;
  HubWindow& operator=(const HubWindow&) = delete;

 private:
  friend int runWindowMode(HubWindow&, const std::string&, std::function<int(hub::Hub&)>);
  std::unique_ptr<gui::WindowHost> host_;
};

// The window, or nothing when no display can be opened; then the launcher's
// notice that it runs without a window is on standard error, and nothing
// else is.
std::unique_ptr<HubWindow> openWindow();

// Shows `window` with `footer` and runs `body` behind it; gives the exit
// status. When the user closes the window the process ends here at once
// with status 1, without waiting for the body.
int runWindowMode(HubWindow& window, const std::string& footer, std::function<int(hub::Hub&)> body);

}  // namespace launcher

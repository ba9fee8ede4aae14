// Until the Windows window exists, every start runs as with -headless.
#include <cstdio>

#include "launcher/window_mode.h"

// The window host type is the SDL build's; here no host is ever made.
namespace platform::sdl {
class SdlWindowHost {};
}  // namespace platform::sdl

namespace launcher {

HubWindow::HubWindow(std::unique_ptr<platform::sdl::SdlWindowHost> host) : host_(std::move(host)) {}
HubWindow::~HubWindow() = default;

std::unique_ptr<HubWindow> openWindow() {
  std::fprintf(stderr,
               "vantorra-launcher: no window on this system yet; running without a window\n");
  return nullptr;
}

int runWindowMode(HubWindow&, const std::string&, std::function<int(hub::Hub&)>) { return 1; }

}  // namespace launcher

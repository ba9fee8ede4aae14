#include "launcher/window_mode.h"

#include <cstdio>
#include <cstdlib>

#include "gui/run_window.h"
#include "platform/sdl/png.h"
#include "platform/sdl/text_renderer.h"
#include "platform/sdl/window_host.h"

namespace launcher {

HubWindow::HubWindow(std::unique_ptr<gui::WindowHost> host) : host_(std::move(host)) {}
HubWindow::~HubWindow() = default;

std::unique_ptr<HubWindow> openWindow() {
  auto host = platform::sdl::SdlWindowHost::Create();
  if (!host) {
    std::fprintf(stderr, "vantorra-launcher: %s; running without a window\n",
                 host.error().message().c_str());
    return nullptr;
  }
  return std::make_unique<HubWindow>(std::move(*host));
}

int runWindowMode(HubWindow& window, const std::string& footer,
                  std::function<int(hub::Hub&)> body) {
  platform::sdl::FtTextRenderer text(platform::sdl::EmbeddedFonts());
  int status =
      gui::runWindow(*window.host_, text, footer, std::move(body), platform::sdl::EmbeddedHeader);
  // Closed by the user: the hub body may still be working and may still
  // post to the window, so nothing is torn down. The log is unbuffered.
  if (status == 1) std::_Exit(1);
  return status;
}

}  // namespace launcher

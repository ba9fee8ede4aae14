#include <cstdio>
#include <cstdlib>

#include "gui/run_window.h"
#include "launcher/window_mode.h"
#include "platform/console.h"
#include "platform/win32/image.h"
#include "platform/win32/text_renderer.h"
#include "platform/win32/window_host.h"

namespace launcher {

HubWindow::HubWindow(std::unique_ptr<gui::WindowHost> host) : host_(std::move(host)) {}
HubWindow::~HubWindow() = default;

std::unique_ptr<HubWindow> openWindow() {
  auto host = platform::win32::Win32WindowHost::Create();
  if (!host) {
    platform::UseParentConsole();
    std::fprintf(stderr, "vantorra-launcher: %s; running without a window\n",
                 host.error().message().c_str());
    return nullptr;
  }
  return std::make_unique<HubWindow>(std::move(*host));
}

int runWindowMode(HubWindow& window, const std::string& footer,
                  std::function<int(hub::Hub&)> body) {
  // openWindow made it.
  auto& host = static_cast<platform::win32::Win32WindowHost&>(*window.host_);
  platform::win32::GdiTextRenderer text(host.surface());
  int status = gui::runWindow(host, text, footer, std::move(body), platform::win32::EmbeddedHeader);
  // Closed by the user: the hub body may still be working and may still
  // post to the window, so nothing is torn down. The log is unbuffered.
  if (status == 1) std::_Exit(1);
  return status;
}

}  // namespace launcher

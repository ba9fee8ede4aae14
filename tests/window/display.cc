/*
 * Runs Xvfb and acts on its windows, by starting command-line tools with DISPLAY set to name_ or
 * by talking to the server through Xlib. Start or Attach sets name_, and FindWindow then gives the
 * window id that the pointer, key and screenshot calls take. Input calls don't wait for the window
 * to react, so a caller polls for the effect, for instance with WaitFor around Screenshot and
 * PixelAt.
 */
#include "window/display.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/sdl/png.h"
#include "support/files.h"
#include "support/process.h"

namespace windowtest {
namespace {

// Only a first filter: another process can still take the number before Xvfb does, which Start
// detects through the lock file.
bool Taken(int n) {
  return std::filesystem::exists("/tmp/.X" + std::to_string(n) + "-lock") ||
         std::filesystem::exists("/tmp/.X11-unix/X" + std::to_string(n));
}

}  // namespace

base::Result<std::unique_ptr<Display>> Display::Start(int dpi, const std::string& screen) {
  std::unique_ptr<Display> d(new Display());
  // Numbers far from the ones desktops use; another test process may race
  // for the same one, so a failed start moves on to the next.
  for (int n = 100 + getpid() % 300, tries = 0; tries < 50; ++n, ++tries) {
    // With PID 1234 the search starts at 100 + 34 = 134 and ends at 183; skipped numbers count as
    // tries too.
    if (Taken(n)) continue;
    auto log = d->dir_.path() / ("xvfb-" + std::to_string(n) + ".log");
    // Without -noreset the server would reset when its last client disconnects, and so lose the
    // resources that SetResources leaves on the root window.
    auto child = support::ChildProcess::Spawn(
        {"/usr/bin/Xvfb", ":" + std::to_string(n), "-screen", "0", screen, "-dpi",
         std::to_string(dpi), "-nolisten", "tcp", "-noreset"},
        log);
    if (!child) return base::Fail(child.error());
    auto socket = "/tmp/.X11-unix/X" + std::to_string(n);
    // Waits up to 500 * 10 ms = 5 s, cut short when the server exits, as it does if it lost the
    // number.
    for (int i = 0; i < 500 && child->Running() && !std::filesystem::exists(socket); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!child->Running() || !std::filesystem::exists(socket)) continue;
    // The socket may be another test's server that won the same number: the
    // lock file names the server that holds it.
    if (std::atoi(support::ReadFile("/tmp/.X" + std::to_string(n) + "-lock").c_str()) !=
        child->pid())
      continue;
    d->name_ = ":" + std::to_string(n);
    // The socket appears before the server accepts clients.
    for (int i = 0; i < 200; ++i) {
      if (::Display* x = XOpenDisplay(d->name_.c_str())) {
        XCloseDisplay(x);
        // Members are destroyed in reverse order of declaration, so the server goes before dir_,
        // the folder that holds its log.
        d->xvfb_.emplace(std::move(*child));
        return d;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return base::Fail(base::Errorf("Xvfb {} accepts no clients", d->name_));
  }
  return base::Fail(base::Error("no free X display number for Xvfb"));
}

std::unique_ptr<Display> Display::Attach(const std::string& name) {
  std::unique_ptr<Display> d(new Display());
  d->name_ = name;
  return d;
}

bool Display::run(const std::vector<std::string>& argv) {
  auto o = support::RunProcess(argv, {"DISPLAY=" + name_}, support::Streams::kMerged,
                               std::chrono::seconds(30));
  return o.status == 0;
}

// Searches at least once, even with a zero timeout. `title` becomes part of a regular expression,
// so characters such as . or + act as operators in it.
std::optional<uint64_t> Display::FindWindow(const std::string& title,
                                            std::chrono::milliseconds timeout) {
  auto end = std::chrono::steady_clock::now() + timeout;
  do {
    auto o = support::RunProcess(
        {"/usr/bin/xdotool", "search", "--onlyvisible", "--name", "^" + title + "$"},
        {"DISPLAY=" + name_}, support::Streams::kMerged, std::chrono::seconds(10));
    uint64_t id = 0;
    if (o.status == 0 && std::istringstream(o.output) >> id) return id;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  } while (std::chrono::steady_clock::now() < end);
  return std::nullopt;
}

// --sync holds the click back until the pointer has arrived. Repeated clicks are 10 ms apart, and
// all of them must fit in run's 30 s.
bool Display::Click(uint64_t window, int x, int y, int button, int times) {
  return run({"/usr/bin/xdotool", "mousemove", "--sync", "--window", std::to_string(window),
              std::to_string(x), std::to_string(y), "click", "--repeat", std::to_string(times),
              "--delay", "10", std::to_string(button)});
}

bool Display::MouseDown(uint64_t window, int x, int y) {
  return run({"/usr/bin/xdotool", "mousemove", "--sync", "--window", std::to_string(window),
              std::to_string(x), std::to_string(y), "mousedown", "1"});
}

bool Display::MoveOnScreen(int x, int y) {
  return run({"/usr/bin/xdotool", "mousemove", "--sync", std::to_string(x), std::to_string(y)});
}

bool Display::MoveTo(uint64_t window, int x, int y) {
  return run({"/usr/bin/xdotool", "mousemove", "--sync", "--window", std::to_string(window),
              std::to_string(x), std::to_string(y)});
}

bool Display::MouseUp() { return run({"/usr/bin/xdotool", "mouseup", "1"}); }

bool Display::MergeResources(const std::string& text) {
  auto file = dir_.path() / "resources";
  support::WriteFile(file.string(), text);
  // -merge keeps entries that the text doesn't name, whereas SetResources replaces the whole
  // property. -nocpp keeps the C preprocessor off the text.
  return run({"/usr/bin/xrdb", "-nocpp", "-merge", file.string()});
}

std::string Display::WindowClass(uint64_t window) {
  auto o = support::RunProcess({"/usr/bin/xprop", "-id", std::to_string(window), "WM_CLASS"},
                               {"DISPLAY=" + name_}, support::Streams::kMerged,
                               std::chrono::seconds(10));
  auto eq = o.output.find(" = ");
  // The line WM_CLASS(STRING) = "a", "B" gives "a", "B"; for a window without the property there
  // is no " = " to find.
  if (o.status != 0 || eq == std::string::npos) return "";
  std::string v = o.output.substr(eq + 3);
  while (!v.empty() && v.back() == '\n') v.pop_back();
  return v;
}

void Display::Key(uint64_t window, const std::string& key) {
  run({"/usr/bin/xdotool", "key", "--window", std::to_string(window), key});
}

bool Display::SetResources(const std::string& text) {
  ::Display* x = XOpenDisplay(name_.c_str());
  if (!x) return false;
  XChangeProperty(x, DefaultRootWindow(x), XA_RESOURCE_MANAGER, XA_STRING, 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(text.data()), int(text.size()));
  XSync(x, False);
  XCloseDisplay(x);
  return true;
}

bool Display::RequestClose(uint64_t window) {
  ::Display* x = XOpenDisplay(name_.c_str());
  if (!x) return false;
  XEvent ev{};
  ev.xclient.type = ClientMessage;
  ev.xclient.window = window;
  ev.xclient.message_type = XInternAtom(x, "WM_PROTOCOLS", False);
  ev.xclient.format = 32;
  ev.xclient.data.l[0] = long(XInternAtom(x, "WM_DELETE_WINDOW", False));
  ev.xclient.data.l[1] = CurrentTime;
  // True means that the event was sent, not that the window closed. The window must still exist,
  // as Xlib's default error handler ends the process on a bad window id.
  bool ok = XSendEvent(x, window, False, NoEventMask, &ev) != 0;
  XSync(x, False);
  XCloseDisplay(x);
  return ok;
}

std::optional<gui::Image> Display::Screenshot(uint64_t window, const std::string& path) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  // png24 forces plain RGB, where ImageMagick might otherwise pick a palette or grey format for an
  // image with few colours.
  if (!run({"/usr/bin/import", "-window", std::to_string(window), "png24:" + path}))
    return std::nullopt;
  std::string png = support::ReadFile(path);
  auto img = platform::sdl::DecodePng({reinterpret_cast<const uint8_t*>(png.data()), png.size()});
  if (!img) return std::nullopt;
  return std::move(*img);
}

uint32_t PixelAt(const gui::Image& img, int x, int y) {
  // A 0xRRGGBB value has a zero top byte, so a point outside the image never equals a colour.
  if (x < 0 || y < 0 || x >= img.w || y >= img.h) return 0xFFFFFFFF;
  const uint8_t* p = &img.rgba[(size_t(y) * img.w + x) * 4];
  return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
}

bool IsAmber(uint32_t rgb) {
  // 0xE9AC58 passes, as 233 > 88 + 64; the grey 0x3A3D3C doesn't, as 58 < 60 + 64.
  return static_cast<int>((rgb >> 16) & 0xFF) > static_cast<int>(rgb & 0xFF) + 0x40;
}

bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  auto end = std::chrono::steady_clock::now() + timeout;
  // `done` is asked before the clock, so it runs at least once and once more after the last sleep.
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

}  // namespace windowtest

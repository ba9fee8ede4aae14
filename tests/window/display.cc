/*
 * Starts an Xvfb server or attaches to a running display, then acts on its windows and judges what
 * they show. Start and Attach set name_, which the other methods pass on as DISPLAY to
 * command-line tools or use to open a short Xlib connection of their own. Only Start fills xvfb_,
 * so an attached display has no child process to end. Screenshot yields the decoded image that the
 * free functions at the end read pixel by pixel.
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

// Either file is enough, so a number whose server left one of them behind is passed over too.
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
    // A PID of 1234 starts at 134 and goes no further than 183; numbers skipped here count as
    // tries too.
    if (Taken(n)) continue;
    auto log = d->dir_.path() / ("xvfb-" + std::to_string(n) + ".log");
    // -noreset matters: an X server otherwise resets when its last client leaves, and the
    // resources that SetResources puts on the root window would go as soon as it disconnects.
    auto child = support::ChildProcess::Spawn(
        {"/usr/bin/Xvfb", ":" + std::to_string(n), "-screen", "0", screen, "-dpi",
         std::to_string(dpi), "-nolisten", "tcp", "-noreset"},
        log);
    if (!child) return base::Fail(child.error());
    auto socket = "/tmp/.X11-unix/X" + std::to_string(n);
    // Waits about 5 s at most, and stops early when the child exits, as it does when the number
    // was lost to another server.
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
        // Until a client has connected, the child belongs to this round of the loop; only a usable
        // server is handed to the Display.
        d->xvfb_.emplace(std::move(*child));
        return d;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // The lock file has shown that this server is ours, so about 2 s without a connection is an
    // error and no further number is tried.
    return base::Fail(base::Errorf("Xvfb {} accepts no clients", d->name_));
  }
  return base::Fail(base::Error("no free X display number for Xvfb"));
}

std::unique_ptr<Display> Display::Attach(const std::string& name) {
  std::unique_ptr<Display> d(new Display());
  d->name_ = name;
  return d;
}

// True only for exit status 0; the tool's output is dropped.
bool Display::run(const std::vector<std::string>& argv) {
  auto o = support::RunProcess(argv, {"DISPLAY=" + name_}, support::Streams::kMerged,
                               std::chrono::seconds(30));
  return o.status == 0;
}

std::optional<uint64_t> Display::FindWindow(const std::string& title,
                                            std::chrono::milliseconds timeout) {
  auto end = std::chrono::steady_clock::now() + timeout;
  // The search runs at least once, even with a zero timeout. One xdotool call may take up to 10 s,
  // so the whole can outlast `timeout`.
  do {
    // xdotool takes the name as a pattern; the anchors keep a longer title that merely contains
    // `title` from matching.
    auto o = support::RunProcess(
        {"/usr/bin/xdotool", "search", "--onlyvisible", "--name", "^" + title + "$"},
        {"DISPLAY=" + name_}, support::Streams::kMerged, std::chrono::seconds(10));
    uint64_t id = 0;
    if (o.status == 0 && std::istringstream(o.output) >> id) return id;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  } while (std::chrono::steady_clock::now() < end);
  return std::nullopt;
}

bool Display::Click(uint64_t window, int x, int y, int button, int times) {
  // --sync holds the click back until the pointer has moved; otherwise it could land at the old
  // position.
  return run({"/usr/bin/xdotool", "mousemove", "--sync", "--window", std::to_string(window),
              std::to_string(x), std::to_string(y), "click", "--repeat", std::to_string(times),
              "--delay", "10", std::to_string(button)});
}

bool Display::MouseDown(uint64_t window, int x, int y) {
  return run({"/usr/bin/xdotool", "mousemove", "--sync", "--window", std::to_string(window),
              std::to_string(x), std::to_string(y), "mousedown", "1"});
}

bool Display::MoveOnScreen(int x, int y) {
  // Without --window the coordinates count from the screen's corner.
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
  // -merge keeps resources that the text doesn't name, whereas SetResources replaces them all.
  // -nocpp passes the text on without a preprocessor.
  return run({"/usr/bin/xrdb", "-nocpp", "-merge", file.string()});
}

std::string Display::WindowClass(uint64_t window) {
  auto o = support::RunProcess({"/usr/bin/xprop", "-id", std::to_string(window), "WM_CLASS"},
                               {"DISPLAY=" + name_}, support::Streams::kMerged,
                               std::chrono::seconds(10));
  // From `WM_CLASS(STRING) = "a", "B"` this keeps `"a", "B"`. A window without the property gives
  // a line with no " = ", hence an empty result.
  auto eq = o.output.find(" = ");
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
  // Waits until the server has handled the change, so a client started after the return reads the
  // new resources.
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
  // With an empty event mask the event goes to the client that created the window. A true result
  // means it was sent, not that the window has closed.
  bool ok = XSendEvent(x, window, False, NoEventMask, &ev) != 0;
  XSync(x, False);
  XCloseDisplay(x);
  return ok;
}

std::optional<gui::Image> Display::Screenshot(uint64_t window, const std::string& path) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  // The png24: prefix fixes the format to 24-bit RGB, whatever colours the window holds.
  if (!run({"/usr/bin/import", "-window", std::to_string(window), "png24:" + path}))
    return std::nullopt;
  std::string png = support::ReadFile(path);
  auto img = platform::sdl::DecodePng({reinterpret_cast<const uint8_t*>(png.data()), png.size()});
  if (!img) return std::nullopt;
  return std::move(*img);
}

uint32_t PixelAt(const gui::Image& img, int x, int y) {
  // No colour equals this value, since they end at 0xFFFFFF, so comparing a pixel outside the
  // image with an expected colour fails.
  if (x < 0 || y < 0 || x >= img.w || y >= img.h) return 0xFFFFFFFF;
  const uint8_t* p = &img.rgba[(size_t(y) * img.w + x) * 4];
  return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
}

bool IsAmber(uint32_t rgb) {
  // 0xE9AC58 passes, as 233 > 88 + 64; the grey 0x3A3D3C doesn't, as 58 < 60 + 64.
  return static_cast<int>((rgb >> 16) & 0xFF) > static_cast<int>(rgb & 0xFF) + 0x40;
}

// Groups touching bright pixels, keeps the groups that form flat solid bars, and counts each stack
// of three or more aligned bars as one box. The area must lie inside the image, because pixels
// beyond it read as white and so as ink.
int CountBoxes(const gui::Image& img, int l, int t, int r, int b) {
  const int w = r - l, h = b - t;
  auto ink = [&](int x, int y) {
    uint32_t p = PixelAt(img, l + x, t + y);
    // The brightest channel decides, so coloured text counts as ink as well as white.
    return std::max({p >> 16 & 0xFF, p >> 8 & 0xFF, p & 0xFF}) > 0x60;
  };
  struct Bar {
    int l, t, r, b;  // inclusive
  };
  std::vector<Bar> bars;
  std::vector<bool> seen(size_t(w) * h);
  for (int y0 = 0; y0 < h; ++y0) {
    for (int x0 = 0; x0 < w; ++x0) {
      if (!ink(x0, y0) || seen[size_t(y0) * w + x0]) continue;
      Bar g{x0, y0, x0, y0};
      int count = 0;
      std::vector<std::pair<int, int>> todo = {{x0, y0}};
      seen[size_t(y0) * w + x0] = true;
      while (!todo.empty()) {
        auto [x, y] = todo.back();
        todo.pop_back();
        ++count;
        g = {std::min(g.l, x), std::min(g.t, y), std::max(g.r, x), std::max(g.b, y)};
        for (int dy = -1; dy <= 1; ++dy) {
          for (int dx = -1; dx <= 1; ++dx) {
            int nx = x + dx, ny = y + dy;
            if (nx < 0 || ny < 0 || nx >= w || ny >= h || seen[size_t(ny) * w + nx] || !ink(nx, ny))
              continue;
            // Marked when queued, not when taken out, so no pixel is queued twice and `count`
            // stays exact.
            seen[size_t(ny) * w + nx] = true;
            todo.push_back({nx, ny});
          }
        }
      }
      const int bw = g.r - g.l + 1, bh = g.b - g.t + 1;
      // At least nine tenths filled, in whole numbers: a 10 by 2 bar needs 18 pixels, as 18 * 10
      // >= 20 * 9.
      if (bw >= 6 && bh <= 8 && count * 10 >= bw * bh * 9) bars.push_back(g);
    }
  }
  // From top to bottom, so the pass below finds a bar's continuation only among later entries.
  std::sort(bars.begin(), bars.end(), [](const Bar& a, const Bar& b) { return a.t < b.t; });
  std::vector<bool> used(bars.size());
  int boxes = 0;
  for (size_t i = 0; i < bars.size(); ++i) {
    if (used[i]) continue;
    int stacked = 1;
    Bar last = bars[i];
    for (size_t j = i + 1; j < bars.size(); ++j) {
      const Bar& n = bars[j];
      // Bottoms are inclusive, so a distance of 1 to 3 means none to two empty rows between the
      // bars.
      if (!used[j] && std::abs(n.l - last.l) <= 1 && std::abs(n.r - last.r) <= 1 &&
          n.t - last.b >= 1 && n.t - last.b <= 3) {
        // Without this a stack of five would count three times, from its first, second and third
        // bar.
        used[j] = true;
        last = n;
        ++stacked;
      }
    }
    if (stacked >= 3) ++boxes;
  }
  return boxes;
}

double DifferentShare(const gui::Image& shot, const std::string& referencePng, int l, int t, int r,
                      int b) {
  const std::string png = support::ReadFile(referencePng);
  auto decoded =
      platform::sdl::DecodePng({reinterpret_cast<const uint8_t*>(png.data()), png.size()});
  if (!decoded || shot.w != decoded->w || shot.h != decoded->h) return 1;
  const gui::Image& reference = *decoded;
  int differ = 0;
  for (int y = t; y < b; ++y) {
    for (int x = l; x < r; ++x) {
      const uint32_t p = PixelAt(shot, x, y), q = PixelAt(reference, x, y);
      for (int k : {0, 8, 16}) {
        if (std::abs(int(p >> k & 0xFF) - int(q >> k & 0xFF)) > 48) {
          ++differ;
          // One channel is enough, and a pixel counts once however many channels differ.
          break;
        }
      }
    }
  }
  // The share is of the area, not the image, and the area must not be empty. For 516 by 284
  // pixels, a limit of 0.002 lets 293 differ.
  return double(differ) / ((r - l) * (b - t));
}

bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  auto end = std::chrono::steady_clock::now() + timeout;
  // `done` is asked before the clock, so it runs at least once and again after the last sleep.
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

}  // namespace windowtest

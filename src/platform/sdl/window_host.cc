#include "platform/sdl/window_host.h"

#include <SDL2/SDL_syswm.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xresource.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "platform/assets.h"
#include "platform/sdl/png.h"
#include "platform/sdl/shared_library.h"

// What this file calls in SDL2 and Xlib; see shared_library.h.
// clang-format off
#define SDL_FUNCTIONS(X)                                                                         \
  X(SDL_AddTimer) X(SDL_CaptureMouse) X(SDL_ConvertPixels) X(SDL_CreateRGBSurfaceWithFormatFrom) \
  X(SDL_CreateSystemCursor) X(SDL_CreateWindow) X(SDL_DestroyWindow) X(SDL_EventState)           \
  X(SDL_FreeCursor) X(SDL_FreeSurface) X(SDL_GetCurrentVideoDriver) X(SDL_GetDisplayDPI)         \
  X(SDL_GetError) X(SDL_GetMouseState) X(SDL_GetWindowDisplayIndex) X(SDL_GetWindowFlags)        \
  X(SDL_GetWindowSize) X(SDL_GetWindowSizeInPixels) X(SDL_GetWindowSurface)                      \
  X(SDL_GetWindowWMInfo) X(SDL_Init) X(SDL_LockSurface) X(SDL_PushEvent) X(SDL_Quit)             \
  X(SDL_RaiseWindow) X(SDL_RegisterEvents) X(SDL_RemoveTimer) X(SDL_SetCursor) X(SDL_SetHint)    \
  X(SDL_SetWindowIcon) X(SDL_SetWindowPosition) X(SDL_SetWindowSize) X(SDL_ShowWindow)           \
  X(SDL_UnlockSurface) X(SDL_UpdateWindowSurface) X(SDL_WaitEvent) X(SDL_getenv)
#define X11_FUNCTIONS(X)                                                                       \
  X(XFree) X(XGetWindowAttributes) X(XGetWindowProperty) X(XSelectInput) X(XrmDestroyDatabase) \
  X(XrmGetResource) X(XrmGetStringDatabase) X(XrmInitialize)
// clang-format on

namespace platform::sdl {
namespace {

SDL_FUNCTIONS(PLATFORM_SDL_FUNCTION)
X11_FUNCTIONS(PLATFORM_SDL_FUNCTION)

// Plain, not scoped: the values are offsets from the first event number SDL
// registered for us.
enum UserEvent : uint32_t { kRepaint = 0, kClose = 1, kTick = 2 };
constexpr int kIconSizes[] = {16, 20, 24, 32, 40, 48, 64, 96, 128, 256};

int32_t Px(double v, int dpi) { return int32_t(std::lround(v * dpi / 96.0)); }

// The window's class, whatever the executable is called.
constexpr char kWindowClass[] = "VantorraLauncher";
constexpr const char* kClassVariables[] = {"SDL_VIDEO_X11_WMCLASS", "SDL_VIDEO_WAYLAND_WMCLASS"};

// SDL takes the window class from the environment when it starts; the
// variables are put back afterwards so the game doesn't inherit them.
class ClassVariables {
 public:
  ClassVariables() {
    for (size_t i = 0; i < std::size(kClassVariables); ++i) {
      if (const char* v = std::getenv(kClassVariables[i])) saved_[i] = v;
      setenv(kClassVariables[i], kWindowClass, 1);
    }
  }
  ~ClassVariables() {
    for (size_t i = 0; i < std::size(kClassVariables); ++i) {
      if (saved_[i]) {
        setenv(kClassVariables[i], saved_[i]->c_str(), 1);
      } else {
        unsetenv(kClassVariables[i]);
      }
    }
  }
  ClassVariables(const ClassVariables&) = delete;
  ClassVariables& operator=(const ClassVariables&) = delete;

 private:
  std::optional<std::string> saved_[std::size(kClassVariables)];
};

// Whether a Wayland compositor could be reached at all. Without a runtime
// directory there is none, and Wayland's client library would say so on
// standard error while SDL looks for a display.
bool WaylandPossible() {
  const char* socket = std::getenv("WAYLAND_SOCKET");
  const char* display = std::getenv("WAYLAND_DISPLAY");
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  return (socket && *socket) || (display && display[0] == '/') || (runtime && *runtime);
}

// The desktop's Xft.dpi as the root window holds it now (the connection's
// copy of the resources is the one from when it was opened); 0 when unset.
double XftDpi(::Display* x) {
  Atom type = None;
  int format = 0;
  unsigned long n = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(x, DefaultRootWindow(x), XA_RESOURCE_MANAGER, 0, LONG_MAX / 4, False,
                         XA_STRING, &type, &format, &n, &after, &data) != Success)
    return 0;
  std::string rm = data && format == 8 ? std::string(reinterpret_cast<char*>(data), n) : "";
  if (data) XFree(data);
  if (rm.empty()) return 0;
  XrmInitialize();
  XrmDatabase db = XrmGetStringDatabase(rm.c_str());
  if (!db) return 0;
  char* rtype = nullptr;
  XrmValue v{};
  double dpi = 0;
  if (XrmGetResource(db, "Xft.dpi", "Xft.Dpi", &rtype, &v) && v.addr)
    dpi = std::strtod(v.addr, nullptr);
  XrmDestroyDatabase(db);
  return dpi;
}

::Display* XDisplayOf(SDL_Window* w) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (w && SDL_GetWindowWMInfo(w, &info) && info.subsystem == SDL_SYSWM_X11)
    return info.info.x11.display;
  return nullptr;
}

gui::Key KeyOf(SDL_Keycode k) {
  switch (k) {
    case SDLK_RETURN:
    case SDLK_KP_ENTER:
      return gui::Key::kReturn;
    case SDLK_SPACE:
      return gui::Key::kSpace;
    case SDLK_ESCAPE:
      return gui::Key::kEscape;
    case SDLK_PAGEUP:
      return gui::Key::kPageUp;
    case SDLK_PAGEDOWN:
      return gui::Key::kPageDown;
    case SDLK_END:
      return gui::Key::kEnd;
    case SDLK_HOME:
      return gui::Key::kHome;
    case SDLK_UP:
      return gui::Key::kUp;
    case SDLK_DOWN:
      return gui::Key::kDown;
    default:
      return gui::Key::kOther;
  }
}

}  // namespace

PLATFORM_SDL_LIBRARY(LoadSdl, "libSDL2-2.0.so.0", SDL_FUNCTIONS)

PLATFORM_SDL_LIBRARY(LoadX11, "libX11.so.6", X11_FUNCTIONS)

base::Result<std::unique_ptr<SdlWindowHost>> SdlWindowHost::Create(int client96) {
  // The text and the icons are drawn by the other libraries: without any of
  // them there is no window.
  if (auto loaded = LoadWindowLibraries(); !loaded) return base::Fail(loaded.error());
  // The launcher ends on SIGINT and SIGTERM as any program does, not by a
  // close request the hub might answer slowly.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  // A click that activates the window also presses what it lands on.
  SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");
  // Leave a desktop compositor running while the launcher is open.
  SDL_SetHint(SDL_HINT_VIDEO_X11_NET_WM_BYPASS_COMPOSITOR, "0");
  if (!std::getenv("SDL_VIDEODRIVER") && !WaylandPossible())
    SDL_SetHint(SDL_HINT_VIDEODRIVER, "x11,KMSDRM");
  ClassVariables windowClass;
  if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_TIMER) != 0) {
    return base::Fail(base::Errorf("no display: {}", SDL_GetError()));
  }
  // With no display SDL falls back to drivers that show nothing; a window
  // there would wait for a player who can't see it. Unless asked for.
  std::string_view driver = SDL_GetCurrentVideoDriver() ? SDL_GetCurrentVideoDriver() : "";
  const char* wanted = SDL_getenv("SDL_VIDEODRIVER");
  if ((driver == "offscreen" || driver == "dummy") && !(wanted && driver == wanted)) {
    SDL_Quit();
    return base::Fail(base::Errorf("no display (only SDL's {} video driver is available)", driver));
  }
  // On X11 the window's own shared-memory image takes the frame as it is;
  // the accelerated path would first load a GL stack, a third of a second
  // before the first frame. Other drivers have only the accelerated path.
  if (driver == "x11") SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
  std::unique_ptr<SdlWindowHost> h(new SdlWindowHost());
  h->client96_ = client96;
  h->dpi_ = h->displayDpi();  // the primary display's; the window's own below
  h->window_ = SDL_CreateWindow("Vantorra", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                Px(560, h->dpi_), Px(client96, h->dpi_), SDL_WINDOW_HIDDEN);
  if (!h->window_) return base::Fail(base::Errorf("can't create the window: {}", SDL_GetError()));
  // The window may have landed on a display of another DPI, or the desktop
  // states its own: resized, and centred again while nobody sees it.
  if (int d = h->displayDpi(); d != h->dpi_) {
    h->dpi_ = d;
    h->applyDpi();
    int index = std::max(0, SDL_GetWindowDisplayIndex(h->window_));
    SDL_SetWindowPosition(h->window_, SDL_WINDOWPOS_CENTERED_DISPLAY(index),
                          SDL_WINDOWPOS_CENTERED_DISPLAY(index));
  }
  h->setIcon();
  // A desktop announces a new scale by changing its resources on the root
  // window; SDL hands such X events over only as window-manager events.
  if (::Display* x = XDisplayOf(h->window_)) {
    XWindowAttributes a{};
    Window root = DefaultRootWindow(x);
    if (XGetWindowAttributes(x, root, &a)) {
      XSelectInput(x, root, a.your_event_mask | PropertyChangeMask);
      SDL_EventState(SDL_SYSWMEVENT, SDL_ENABLE);
    }
  }
  uint32_t base = SDL_RegisterEvents(3);
  if (base == uint32_t(-1)) return base::Fail(base::Error("can't register window events"));
  h->userBase_ = base;
  h->arrow_ = SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_ARROW);
  h->hand_ = SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_HAND);
  if (h->arrow_) SDL_SetCursor(h->arrow_);
  return h;
}

SdlWindowHost::~SdlWindowHost() {
  gone_ = true;
  SetTimer(false);
  if (window_) SDL_DestroyWindow(window_);
  if (hand_) SDL_FreeCursor(hand_);
  if (arrow_) SDL_FreeCursor(arrow_);
  SDL_Quit();
}

int SdlWindowHost::displayDpi() const {
  ::Display* x = XDisplayOf(window_);
  // X11 desktops state their scale as the Xft.dpi resource, for the whole
  // screen; it comes first, as the system's DPI setting would elsewhere.
  if (x) {
    if (double dpi = XftDpi(x); dpi >= 1 && dpi < 10000) return int(std::lround(dpi));
  }
  // Then the display's own, from its physical size.
  int index = window_ ? SDL_GetWindowDisplayIndex(window_) : 0;
  float hdpi = 0;
  if (index >= 0 && SDL_GetDisplayDPI(index, nullptr, &hdpi, nullptr) == 0 && hdpi >= 1)
    return int(std::lround(hdpi));
  // Then the X server's for its screen, which it often sets by configuration.
  if (x) {
    int screen = DefaultScreen(x), mm = DisplayWidthMM(x, screen);
    if (mm > 0) return int(std::lround(DisplayWidth(x, screen) * 25.4 / mm));
  }
  return 96;
}

bool SdlWindowHost::dpiChanged(gui::Event& e) {
  int d = displayDpi();
  if (d == dpi_) return false;
  dpi_ = d;
  applyDpi();
  e.kind = gui::Event::Kind::kDpiChanged;
  e.dpi = d;
  return true;
}

void SdlWindowHost::applyDpi() {
  SDL_SetWindowSize(window_, Px(560, dpi_), Px(client96_, dpi_));
  setIcon();
}

void SdlWindowHost::setIcon() {
  // One image serves every place the desktop shows it; twice the classic
  // 32-pixel icon keeps it sharp in task switchers.
  int want = Px(64, dpi_);
  int size = kIconSizes[std::size(kIconSizes) - 1];
  for (int s : kIconSizes) {
    if (s >= want) {
      size = s;
      break;
    }
  }
  if (size == iconSize_) return;
  auto img = DecodePng(EmbeddedAsset("assets/icon_" + std::to_string(size) + ".png"));
  if (!img) return;
  SDL_Surface* s = SDL_CreateRGBSurfaceWithFormatFrom(img->rgba.data(), img->w, img->h, 32,
                                                      img->w * 4, SDL_PIXELFORMAT_RGBA32);
  if (!s) return;
  SDL_SetWindowIcon(window_, s);
  SDL_FreeSurface(s);
  iconSize_ = size;
}

void SdlWindowHost::Run(gui::EventSink& sink) {
  if (!window_) return;
  running_ = true;
  SDL_ShowWindow(window_);
  SDL_RaiseWindow(window_);
  SDL_Event ev;
  while (running_ && SDL_WaitEvent(&ev)) {
    if (!deliver(ev, sink)) break;
  }
  running_ = false;
}

bool SdlWindowHost::deliver(const SDL_Event& ev, gui::EventSink& sink) {
  gui::Event e{};
  e.kind = gui::Event::Kind::kPaint;
  if (ev.type >= userBase_ && ev.type < userBase_ + 3) {
    switch (ev.type - userBase_) {
      case kRepaint:
        paintPending_ = false;  // a request made while painting gets its own event
        e.kind = gui::Event::Kind::kPaint;
        break;
      case kClose:
        e.kind = gui::Event::Kind::kAppClose;
        break;
      default:
        tickPending_ = false;
        if (!timer_) return true;  // a tick from before SetTimer(false)
        e.kind = gui::Event::Kind::kTimer;
    }
    sink.Handle(e);
    return running_;
  }
  switch (ev.type) {
    case SDL_QUIT:
      e.kind = gui::Event::Kind::kCloseRequest;
      break;
    case SDL_WINDOWEVENT:
      switch (ev.window.event) {
        case SDL_WINDOWEVENT_CLOSE:
          e.kind = gui::Event::Kind::kCloseRequest;
          break;
        case SDL_WINDOWEVENT_EXPOSED:
        case SDL_WINDOWEVENT_SIZE_CHANGED:
        case SDL_WINDOWEVENT_RESTORED:
          e.kind = gui::Event::Kind::kPaint;
          break;
        case SDL_WINDOWEVENT_ENTER:
          outside_ = false;
          return true;
        case SDL_WINDOWEVENT_LEAVE:
          outside_ = true;
          e.kind = gui::Event::Kind::kMouseLeave;
          break;
        case SDL_WINDOWEVENT_MOVED:
        case SDL_WINDOWEVENT_DISPLAY_CHANGED:
          if (!dpiChanged(e)) return true;
          break;
        default:
          return true;
      }
      break;
    case SDL_DISPLAYEVENT:
      if (!dpiChanged(e)) return true;
      break;
    case SDL_SYSWMEVENT: {
      const SDL_SysWMmsg* m = ev.syswm.msg;
      if (!m || m->subsystem != SDL_SYSWM_X11) return true;
      const XEvent& x = m->msg.x11.event;
      if (x.type != PropertyNotify || x.xproperty.atom != XA_RESOURCE_MANAGER) return true;
      if (!dpiChanged(e)) return true;
      break;
    }
    case SDL_KEYDOWN:
      e.kind = gui::Event::Kind::kKeyDown;
      e.key = KeyOf(ev.key.keysym.sym);
      break;
    case SDL_MOUSEMOTION: {
      e.kind = gui::Event::Kind::kMouseMove;
      e.x = ev.motion.x;
      e.y = ev.motion.y;
      // While a button is held the window keeps getting the pointer's moves
      // outside it, and the system reports no leaving: that is a leave too.
      int w = 0, h = 0;
      if (window_) SDL_GetWindowSize(window_, &w, &h);
      const bool out = e.x < 0 || e.y < 0 || e.x >= w || e.y >= h;
      if (out && !outside_) {
        sink.Handle(gui::Event{gui::Event::Kind::kMouseLeave});
        if (!running_) return false;
      }
      outside_ = out;
      break;
    }
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
      if (ev.button.button != SDL_BUTTON_LEFT) return true;
      e.kind = ev.type == SDL_MOUSEBUTTONDOWN ? gui::Event::Kind::kMouseDown
                                              : gui::Event::Kind::kMouseUp;
      e.x = ev.button.x;
      e.y = ev.button.y;
      break;
    case SDL_MOUSEWHEEL: {
      float notches = ev.wheel.preciseY;
      if (ev.wheel.direction == SDL_MOUSEWHEEL_FLIPPED) notches = -notches;
      e.kind = gui::Event::Kind::kWheel;
      e.delta = int32_t(std::lround(notches * 120));
      if (e.delta == 0) return true;
      int mx = 0, my = 0;
      SDL_GetMouseState(&mx, &my);
      e.x = mx;
      e.y = my;
      break;
    }
    default:
      return true;
  }
  sink.Handle(e);
  return running_;
}

void SdlWindowHost::Destroy() {
  running_ = false;
  gone_ = true;
  SetTimer(false);
  if (window_) {
    SDL_CaptureMouse(SDL_FALSE);
    SDL_DestroyWindow(window_);
    window_ = nullptr;
  }
}

void SdlWindowHost::Invalidate() {
  if (gone_ || paintPending_.exchange(true)) return;  // one pending repaint covers them all
  SDL_Event ev{};
  ev.type = userBase_ + kRepaint;
  if (SDL_PushEvent(&ev) != 1) paintPending_ = false;
}

void SdlWindowHost::PostClose() {
  if (gone_) return;
  SDL_Event ev{};
  ev.type = userBase_ + kClose;
  SDL_PushEvent(&ev);
}

void SdlWindowHost::SetTimer(bool on) {
  if (on == (timer_ != 0)) return;
  if (!on) {
    SDL_RemoveTimer(timer_);
    timer_ = 0;
    return;
  }
  // Runs on SDL's timer thread: only posts a tick, and never piles them up.
  timer_ = SDL_AddTimer(
      30,
      [](uint32_t interval, void* p) -> uint32_t {
        auto* h = static_cast<SdlWindowHost*>(p);
        if (!h->tickPending_.exchange(true)) {
          SDL_Event ev{};
          ev.type = h->userBase_ + kTick;
          if (SDL_PushEvent(&ev) != 1) h->tickPending_ = false;
        }
        return interval;
      },
      this);
}

void SdlWindowHost::SetHandCursor(bool hand) {
  if (SDL_Cursor* c = hand ? hand_ : arrow_) SDL_SetCursor(c);
}

void SdlWindowHost::Capture(bool on) { SDL_CaptureMouse(on ? SDL_TRUE : SDL_FALSE); }

int32_t SdlWindowHost::ClientHeight() {
  if (!window_ || (SDL_GetWindowFlags(window_) & SDL_WINDOW_MINIMIZED)) return 0;
  int w = 0, h = 0;
  SDL_GetWindowSizeInPixels(window_, &w, &h);
  return h;
}

void SdlWindowHost::Present(const gui::Canvas& c) {
  if (!window_ || !c.pix) return;
  SDL_Surface* s = SDL_GetWindowSurface(window_);
  if (!s) return;
  int w = std::min(c.w, s->w), h = std::min(c.h, s->h);
  if (w <= 0 || h <= 0) return;
  SDL_LockSurface(s);
  // ARGB8888 and XRGB8888 hold blue, green, red, alpha bytes on little-endian
  // machines: the canvas's own layout, copied row by row.
  bool same = SDL_BYTEORDER == SDL_LIL_ENDIAN && (s->format->format == SDL_PIXELFORMAT_ARGB8888 ||
                                                  s->format->format == SDL_PIXELFORMAT_RGB888);
  if (same) {
    for (int y = 0; y < h; ++y) {
      std::memcpy(static_cast<uint8_t*>(s->pixels) + size_t(y) * size_t(s->pitch),
                  c.pix + size_t(y) * c.w * 4, size_t(w) * 4);
    }
  } else {
    SDL_ConvertPixels(w, h, SDL_PIXELFORMAT_BGRA32, c.pix, c.w * 4, s->format->format, s->pixels,
                      s->pitch);
  }
  SDL_UnlockSurface(s);
  SDL_UpdateWindowSurface(window_);
}

}  // namespace platform::sdl

/*
 * Puts one fixed-size window on the screen and turns its Win32 messages into gui::Event values.
 * Create registers the class, makes the hidden window and corrects its size and icons for the
 * monitor it landed on; Run then lends it a sink and pumps messages until the quit message. Each
 * message enters windowProc, which finds the host through the window's user data and passes it to
 * handle, and from there events go to the sink through deliver. A Present call made during a paint
 * event draws on the DC that handle opened for it. WM_DESTROY sets gone_, which the cross-thread
 * requests check before touching the window handle.
 */
#include "platform/win32/window_host.h"

#include <cstdint>

#include "gui/dpi.h"
#include "platform/win32/image.h"

namespace platform::win32 {
namespace {

constexpr wchar_t kClassName[] = L"VantorraLauncher";
constexpr wchar_t kTitle[] = L"Vantorra";
// WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX: no sizing border, no maximise box.
constexpr DWORD kStyle = 0xCA0000;
// Kept apart from WM_CLOSE so that handle can tell a close asked for through PostClose (kAppClose)
// from one asked for by the user (kCloseRequest).
constexpr UINT kCloseRequest = WM_APP + 1;
constexpr UINT_PTR kTimerId = 1;
constexpr UINT kTimerMs = 30;
// Messages newer than some headers.
constexpr UINT kDpiChanged = 0x02E0;
constexpr UINT kMouseWheel = 0x020A;
constexpr UINT kMouseLeave = 0x02A3;

// The optional functions, looked up by name when first needed.
template <typename Fn>
Fn lookUp(const wchar_t* dll, const char* name) {
  // LoadLibraryW runs only while the module isn't loaded yet. It is never freed, so returned
  // pointers stay valid and later lookups find it here without adding a reference.
  HMODULE m = GetModuleHandleW(dll);
  if (!m) m = LoadLibraryW(dll);
  return m ? reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(m, name))) : nullptr;
}

using GetDpiForWindowFn = UINT(WINAPI*)(HWND);
using GetDpiForSystemFn = UINT(WINAPI*)();
using GetSystemMetricsForDpiFn = int(WINAPI*)(int, UINT);
using AdjustWindowRectExForDpiFn = BOOL(WINAPI*)(RECT*, DWORD, BOOL, DWORD, UINT);
using SetProcessDpiAwarenessContextFn = BOOL(WINAPI*)(HANDLE);
using DwmSetWindowAttributeFn = HRESULT(WINAPI*)(HWND, DWORD, const void*, DWORD);

// Asks the most specific source first: the window, then the system, then the screen DC. A result
// of 0 counts as a failure and falls through, and 96 is the last resort. A null hwnd goes straight
// to the system's DPI.
int dpiOf(HWND hwnd) {
  if (hwnd) {
    if (auto f = lookUp<GetDpiForWindowFn>(L"user32.dll", "GetDpiForWindow")) {
      if (UINT d = f(hwnd)) return static_cast<int>(d);
    }
  }
  if (auto f = lookUp<GetDpiForSystemFn>(L"user32.dll", "GetDpiForSystem")) {
    if (UINT d = f()) return static_cast<int>(d);
  }
  HDC screen = GetDC(nullptr);
  const int d = GetDeviceCaps(screen, LOGPIXELSX);
  ReleaseDC(nullptr, screen);
  return d > 0 ? d : 96;
}

// The adjust call grows the client rectangle outwards, so left and top turn negative and the size
// has to be a difference: with a 3 pixel frame, a client 560 wide becomes -3 to 563, which is 566.
SIZE outerSize(int dpi) {
  RECT r{0, 0, gui::px(gui::kClientWidth96, dpi), gui::px(gui::kClientHeight96, dpi)};
  if (auto f = lookUp<AdjustWindowRectExForDpiFn>(L"user32.dll", "AdjustWindowRectExForDpi")) {
    f(&r, kStyle, FALSE, 0, static_cast<UINT>(dpi));
  } else {
    AdjustWindowRectEx(&r, kStyle, FALSE, 0);
  }
  return SIZE{r.right - r.left, r.bottom - r.top};
}

int iconSize(int metric, int dpi) {
  if (auto f = lookUp<GetSystemMetricsForDpiFn>(L"user32.dll", "GetSystemMetricsForDpi")) {
    return f(metric, static_cast<UINT>(dpi));
  }
  return GetSystemMetrics(metric);
}

// The executable's icon resource 1 at that size, else the embedded images.
HICON loadIcon(HINSTANCE module, int size, UINT flags) {
  HANDLE icon = LoadImageW(module, MAKEINTRESOURCEW(1), IMAGE_ICON, size, size, flags);
  if (icon) return static_cast<HICON>(icon);
  // A size of 0 lets LoadImageW choose the default through LR_DEFAULTSIZE, but the embedded images
  // need a real number, so the system's large icon width stands in.
  return EmbeddedIcon(size > 0 ? size : GetSystemMetrics(SM_CXICON));
}

void askForPerMonitorDpi() {
  auto f = lookUp<SetProcessDpiAwarenessContextFn>(L"user32.dll", "SetProcessDpiAwarenessContext");
  if (!f) return;
  // Per-monitor v2 (-4), else v1 (-3); a refusal (some systems take neither)
  // leaves the process as the system made it.
  if (!f(reinterpret_cast<HANDLE>(static_cast<intptr_t>(-4)))) {
    (void)f(reinterpret_cast<HANDLE>(static_cast<intptr_t>(-3)));
  }
}

// The title bar in the hub's colours, where the system offers it; each
// attribute a system doesn't know is refused and ignored.
void colourTitleBar(HWND hwnd) {
  auto f = lookUp<DwmSetWindowAttributeFn>(L"dwmapi.dll", "DwmSetWindowAttribute");
  if (!f) return;
  // COLORREF holds blue, green, red from high to low byte, the reverse of the usual RGB notation:
  // 0xF4F0E8 has red F4 and blue E8, hence 0x00E8F0F4.
  const struct {
    DWORD attribute;
    DWORD value;
  } kAttributes[] = {
      {20, 1},           // immersive dark mode
      {35, 0x0021211F},  // caption colour, 0x1F2121 as COLORREF
      {36, 0x00E8F0F4},  // caption text colour, 0xF4F0E8
      {34, 0x0031322F},  // border colour, 0x2F3231
  };
  for (const auto& a : kAttributes) (void)f(hwnd, a.attribute, &a.value, sizeof(a.value));
}

// Keys without a mapping still yield an event, as kOther.
gui::Key keyOf(WPARAM vk) {
  switch (vk) {
    case VK_RETURN:
      return gui::Key::kReturn;
    case VK_SPACE:
      return gui::Key::kSpace;
    case VK_ESCAPE:
      return gui::Key::kEscape;
    case VK_PRIOR:
      return gui::Key::kPageUp;
    case VK_NEXT:
      return gui::Key::kPageDown;
    case VK_END:
      return gui::Key::kEnd;
    case VK_HOME:
      return gui::Key::kHome;
    case VK_UP:
      return gui::Key::kUp;
    case VK_DOWN:
      return gui::Key::kDown;
    default:
      return gui::Key::kOther;
  }
}

// Client coordinates in lParam: the low and the next 16 bits, each signed
// (negative left of or above the window while the mouse is captured).
gui::Event pointEvent(gui::Event::Kind kind, LPARAM lParam) {
  gui::Event e{kind};
  // The 16-bit cast restores the sign: a low word of 0xFFFB becomes -5, not 65531.
  e.x = static_cast<int16_t>(lParam & 0xFFFF);
  e.y = static_cast<int16_t>((lParam >> 16) & 0xFFFF);
  return e;
}

}  // namespace

base::Result<std::unique_ptr<Win32WindowHost>> Win32WindowHost::Create() {
  // Has to come before the DPI and screen metrics are read below, since their values depend on the
  // process's awareness.
  askForPerMonitorDpi();
  std::unique_ptr<Win32WindowHost> host(new Win32WindowHost());
  host->module_ = GetModuleHandleW(nullptr);
  host->arrow_ = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW
  host->hand_ = LoadCursorW(nullptr, MAKEINTRESOURCEW(32649));   // IDC_HAND

  WNDCLASSEXW wc{};
  wc.cbSize = sizeof(wc);
  wc.lpfnWndProc = windowProc;
  wc.hInstance = host->module_;
  wc.hCursor = host->arrow_;
  wc.hIcon = loadIcon(host->module_, 0, LR_DEFAULTSIZE);
  wc.hIconSm = loadIcon(host->module_, GetSystemMetrics(SM_CXSMICON), 0);
  wc.lpszClassName = kClassName;
  // The class stays registered for the life of the process, so a second Create finds it there and
  // goes on.
  if (!RegisterClassExW(&wc) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
    return base::Fail(base::Errorf("register window class: error {}", GetLastError()));
  }

  // A window's own DPI can't be asked before it exists, so the system's serves as the first guess.
  host->dpi_ = dpiOf(nullptr);
  const SIZE outer = outerSize(host->dpi_);
  // On a screen 1920 wide, an outer width of 566 gives x = 677.
  const int x = (GetSystemMetrics(SM_CXSCREEN) - outer.cx) / 2;
  const int y = (GetSystemMetrics(SM_CYSCREEN) - outer.cy) / 2;
  HWND hwnd = CreateWindowExW(0, kClassName, kTitle, kStyle, x, y, outer.cx, outer.cy, nullptr,
                              nullptr, host->module_, host.get());
  if (!hwnd) return base::Fail(base::Errorf("create window: error {}", GetLastError()));

  // The monitor the window landed on may have another DPI than the system's.
  if (const int d = dpiOf(hwnd); d != host->dpi_) {
    host->dpi_ = d;
    const SIZE s = outerSize(d);
    SetWindowPos(hwnd, nullptr, 0, 0, s.cx, s.cy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  }
  colourTitleBar(hwnd);
  host->setIcons();
  return host;
}

Win32WindowHost::~Win32WindowHost() {
  if (!gone_ && hwnd_) {
    // DestroyWindow sends its messages straight into handle; with the sink cleared, none of them
    // reaches an object that may already have ended.
    sink_ = nullptr;
    DestroyWindow(hwnd_);
  }
  if (bigIcon_) DestroyIcon(bigIcon_);
  if (smallIcon_) DestroyIcon(smallIcon_);
}

// The two icons are replaced independently: if one can't be loaded, the window keeps its old one
// and so does the field that owns it.
void Win32WindowHost::setIcons() {
  HICON big = loadIcon(module_, iconSize(SM_CXICON, dpi_), 0);
  HICON small = loadIcon(module_, iconSize(SM_CXSMICON, dpi_), 0);
  if (big) SendMessageW(hwnd_, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(big));
  if (small) SendMessageW(hwnd_, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(small));
  // The window now holds the new ones; the old ones are ours to free.
  if (big) {
    if (bigIcon_) DestroyIcon(bigIcon_);
    bigIcon_ = big;
  }
  if (small) {
    if (smallIcon_) DestroyIcon(smallIcon_);
    smallIcon_ = small;
  }
}

void Win32WindowHost::Run(gui::EventSink& sink) {
  // Set before ShowWindow, which can already send messages to the window.
  sink_ = &sink;
  ShowWindow(hwnd_, SW_SHOW);
  SetForegroundWindow(hwnd_);
  MSG msg;
  // Any window of the thread; 0 (WM_QUIT) or -1 (failure) ends the loop.
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  // The sink is only borrowed for the length of the loop; from here deliver drops events.
  sink_ = nullptr;
}

void Win32WindowHost::Destroy() {
  // Runs WM_DESTROY before returning, which sets gone_ and posts the quit message that ends Run.
  if (!gone_) DestroyWindow(hwnd_);
}

void Win32WindowHost::Invalidate() {
  // Only marks the area as stale; the paint follows from the message loop, and several requests
  // before it merge into one.
  if (!gone_) InvalidateRect(hwnd_, nullptr, FALSE);
}

void Win32WindowHost::PostClose() {
  // Posted, not sent: the caller never waits for the window's thread, so that thread may itself be
  // joining the caller, as the test does.
  if (!gone_) PostMessageW(hwnd_, kCloseRequest, 0, 0);
}

void Win32WindowHost::SetTimer(bool on) {
  if (gone_) return;
  if (on) {
    ::SetTimer(hwnd_, kTimerId, kTimerMs, nullptr);
  } else {
    KillTimer(hwnd_, kTimerId);
  }
}

void Win32WindowHost::SetHandCursor(bool hand) {
  // Stored even when nothing is shown now, because the next WM_SETCURSOR reads it.
  handCursor_ = hand;
  // WM_SETCURSOR came before the move that changed it: show it now when the
  // pointer is over our client area.
  POINT p;
  if (gone_ || !GetCursorPos(&p) || WindowFromPoint(p) != hwnd_) return;
  ScreenToClient(hwnd_, &p);
  RECT c;
  GetClientRect(hwnd_, &c);
  if (PtInRect(&c, p)) SetCursor(hand ? hand_ : arrow_);
}

void Win32WindowHost::Capture(bool on) {
  if (on) {
    SetCapture(hwnd_);
  } else {
    ReleaseCapture();
  }
}

int32_t Win32WindowHost::ClientHeight() {
  RECT c{};
  if (gone_ || !GetClientRect(hwnd_, &c)) return 0;
  return c.bottom - c.top;
}

void Win32WindowHost::Present(const gui::Canvas& c) {
  if (gone_ || !c.pix) return;
  // Within WM_PAINT the DC belongs to BeginPaint and must not be released here; outside it, one is
  // borrowed and given back below.
  HDC dc = paintDC_ ? paintDC_ : GetDC(hwnd_);
  // GDI batches its drawing, so text drawn into the DIB section may still be pending until this
  // call.
  GdiFlush();
  // The sizes are compared as well as the pointer, so a canvas that doesn't describe the current
  // surface takes the other path.
  if (c.pix == surface_.bits() && c.w == surface_.width() && c.h == surface_.height()) {
    BitBlt(dc, 0, 0, c.w, c.h, surface_.dc(), 0, 0, SRCCOPY);
  } else {
    // Pixels outside a DIB section (it couldn't be made): the same copy.
    BITMAPINFO bi = TopDownBitmapInfo(c.w, c.h);
    SetDIBitsToDevice(dc, 0, 0, static_cast<DWORD>(c.w), static_cast<DWORD>(c.h), 0, 0, 0,
                      static_cast<UINT>(c.h), c.pix, &bi, DIB_RGB_COLORS);
  }
  if (!paintDC_) ReleaseDC(hwnd_, dc);
}

void Win32WindowHost::deliver(const gui::Event& e) {
  if (sink_) sink_->Handle(e);
}

LRESULT CALLBACK Win32WindowHost::windowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_NCCREATE) {
    auto* host =
        static_cast<Win32WindowHost*>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
    // Recorded here because handle uses hwnd_ while CreateWindowExW is still running.
    host->hwnd_ = hwnd;
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(host));
  }
  auto* host = reinterpret_cast<Win32WindowHost*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  // Messages that come before WM_NCCREATE or after WM_DESTROY have no host and get the default
  // treatment.
  if (!host) return DefWindowProcW(hwnd, msg, wParam, lParam);
  return host->handle(msg, wParam, lParam);
}

LRESULT Win32WindowHost::handle(UINT msg, WPARAM wParam, LPARAM lParam) {
  using Kind = gui::Event::Kind;
  switch (msg) {
    case WM_DESTROY:
      gone_ = true;
      // Cuts the link so that later messages to this window can't reach a host that may be freed.
      SetWindowLongPtrW(hwnd_, GWLP_USERDATA, 0);
      PostQuitMessage(0);
      return 0;
    case WM_PAINT: {
      PAINTSTRUCT ps;
      // Done even without a sink: until the region is validated, Windows keeps asking for a paint.
      paintDC_ = BeginPaint(hwnd_, &ps);
      deliver(gui::Event{Kind::kPaint});
      EndPaint(hwnd_, &ps);
      paintDC_ = nullptr;
      return 0;
    }
    case WM_CLOSE:
      // Also Alt+F4, through the system menu's default processing.
      if (sink_) {
        // The window stays open; whether to call Destroy is the sink's decision.
        deliver(gui::Event{Kind::kCloseRequest});
      } else {
        DestroyWindow(hwnd_);
      }
      return 0;
    case WM_ERASEBKGND:
      return 1;  // every paint covers the whole client area
    case WM_SETCURSOR:
      if (LOWORD(lParam) == HTCLIENT && handCursor_) {
        SetCursor(hand_);
        return 1;
      }
      // Default processing then sets the class's arrow, or the frame's own cursors outside the
      // client area.
      break;
    case WM_KEYDOWN: {
      gui::Event e{Kind::kKeyDown};
      e.key = keyOf(wParam);
      deliver(e);
      return 0;
    }
    case WM_TIMER:
      if (wParam == kTimerId) deliver(gui::Event{Kind::kTimer});
      return 0;
    case WM_MOUSEMOVE: {
      TRACKMOUSEEVENT track{sizeof(track), TME_LEAVE, hwnd_, 0};
      // A leave request is used up once it fires, so each move renews it.
      TrackMouseEvent(&track);
      deliver(pointEvent(Kind::kMouseMove, lParam));
      return 0;
    }
    case WM_LBUTTONDOWN:
      deliver(pointEvent(Kind::kMouseDown, lParam));
      return 0;
    case WM_LBUTTONUP:
      deliver(pointEvent(Kind::kMouseUp, lParam));
      return 0;
    case kMouseWheel: {
      gui::Event e{Kind::kWheel};
      // The high word is signed: 0xFF88 is -120, one notch towards the user.
      e.delta = static_cast<int16_t>((wParam >> 16) & 0xFFFF);
      deliver(e);
      return 0;
    }
    case kMouseLeave:
      deliver(gui::Event{Kind::kMouseLeave});
      return 0;
    case kDpiChanged: {
      // Updated before the event goes out, so that Dpi() already agrees with it and setIcons loads
      // the new sizes.
      dpi_ = LOWORD(wParam);
      const RECT suggested = *reinterpret_cast<const RECT*>(lParam);
      gui::Event e{Kind::kDpiChanged};
      e.dpi = dpi_;
      deliver(e);  // fonts and header art for the new DPI, and a repaint
      setIcons();
      // Comes last, so the sink has heard of the new DPI before the resize.
      SetWindowPos(hwnd_, nullptr, suggested.left, suggested.top, suggested.right - suggested.left,
                   suggested.bottom - suggested.top, SWP_NOZORDER | SWP_NOACTIVATE);
      return 0;
    }
    case kCloseRequest:
      if (sink_) {
        deliver(gui::Event{Kind::kAppClose});
      } else {
        DestroyWindow(hwnd_);
      }
      return 0;
    default:
      break;
  }
  return DefWindowProcW(hwnd_, msg, wParam, lParam);
}

}  // namespace platform::win32

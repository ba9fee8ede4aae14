// The hub window on Windows: window class "VantorraLauncher", title
// "Vantorra", a caption with the system menu and the minimise box and no
// sizing border, a client area of px(560) × px(600) at the window's DPI,
// centred on the primary screen; the dark title bar where the system offers
// it; the icon (the executable's icon resource 1, else the embedded images)
// for the DPI; the message loop; the 30 ms animation timer; arrow and hand
// cursors; mouse capture; and the back buffer as a DIB section shown with
// one BitBlt. The process asks for per-monitor (v2) DPI awareness before the
// window exists; a refusal is ignored. The optional system functions (DPI
// queries, DPI-aware metrics, title-bar attributes) are looked up at run
// time; without them the DPI-unaware ones serve.
//
// Create, Run and the other operations belong to the thread that created the
// host; only Invalidate and PostClose may be called from other threads, also
// after the window is gone (they then do nothing).
#pragma once

#include <windows.h>

#include <atomic>
#include <memory>

#include "base/error.h"
#include "gui/host.h"
#include "platform/win32/surface.h"

namespace platform::win32 {

class Win32WindowHost : public gui::WindowHost {
 public:
  // Registers the class and creates the window, still hidden. Errors:
  // "register window class: error {}", "create window: error {}".
  static base::Result<std::unique_ptr<Win32WindowHost>> Create();
  ~Win32WindowHost() override;
  Win32WindowHost(const Win32WindowHost&) = delete;
  Win32WindowHost& operator=(const Win32WindowHost&) = delete;

  // Shows the window, brings it to the front and runs the message loop
  // until the window is destroyed.
  void Run(gui::EventSink& sink) override;
  void Destroy() override;
  void Invalidate() override;
  void PostClose() override;
  void SetTimer(bool on) override;
  void SetHandCursor(bool hand) override;
  void Capture(bool on) override;
  int Dpi() override { return dpi_; }
  int32_t ClientHeight() override;
  void Present(const gui::Canvas& c) override;
  uint8_t* BackBufferMemory(int32_t w, int32_t h) override { return surface_.Resize(w, h); }

  // The back buffer's DIB section, which the text renderer draws into.
  GdiSurface& surface() { return surface_; }
  HWND hwnd() const { return hwnd_; }

 private:
  Win32WindowHost() = default;
  static LRESULT CALLBACK windowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
  LRESULT handle(UINT msg, WPARAM wParam, LPARAM lParam);
  void deliver(const gui::Event& e);
  // The window's large and small icons for dpi_.
  void setIcons();

  HWND hwnd_ = nullptr;
  HINSTANCE module_ = nullptr;
  HCURSOR arrow_ = nullptr;
  HCURSOR hand_ = nullptr;
  HICON bigIcon_ = nullptr;
  HICON smallIcon_ = nullptr;
  int dpi_ = 96;
  bool handCursor_ = false;
  gui::EventSink* sink_ = nullptr;
  HDC paintDC_ = nullptr;  // during WM_PAINT
  GdiSurface surface_;
  std::atomic<bool> gone_{false};
};

}  // namespace platform::win32

// The hub window on Linux: one fixed-size SDL2 window (X11 or Wayland, as SDL
// chooses) with the title "Vantorra" and the class "VantorraLauncher" (X11
// WM_CLASS, Wayland app id), the embedded icon for its DPI, arrow and hand
// cursors, mouse capture, a 30 ms animation timer, and repaint and close
// requests that any thread may post. The back buffer reaches the screen
// through the window's surface in one copy. The DPI is looked at again when
// the window moves, the displays change or the desktop's resources change;
// a new one resizes the window before kDpiChanged is delivered.
//
// Create, Run and the other operations belong to the thread that created the
// host (the process's first thread); only Invalidate and PostClose may be
// called from other threads, also after the window is gone.
#pragma once

#include <SDL2/SDL.h>

#include <atomic>
#include <memory>

#include "base/error.h"
#include "gui/host.h"

namespace platform::sdl {

class SdlWindowHost : public gui::WindowHost {
 public:
  // Opens the display and creates the window, still hidden, centred on the
  // primary display with a client area of px(560) × px(client96) at that
  // display's DPI. Loads the window's libraries first (shared_library.h).
  // Fails when one of them can't be loaded or there is no display to open
  // (the caller then runs without a window), or the window can't be made.
  static base::Result<std::unique_ptr<SdlWindowHost>> Create(int client96 = 600);
  ~SdlWindowHost() override;
  SdlWindowHost(const SdlWindowHost&) = delete;
  SdlWindowHost& operator=(const SdlWindowHost&) = delete;

  // Shows the window and delivers its events until Destroy.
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

  SDL_Window* window() const { return window_; }

 private:
  SdlWindowHost() = default;
  // The DPI for the window, rounded: on X11 the desktop's Xft.dpi when it is
  // set; else the DPI of the display that shows the window (the primary one
  // while there is no window); else, on X11, the X screen's; else 96.
  int displayDpi() const;
  // When the DPI differs from dpi_: takes it, resizes, and makes `e` the
  // kDpiChanged event.
  bool dpiChanged(gui::Event& e);
  void applyDpi();  // size and icon for dpi_
  void setIcon();
  bool deliver(const SDL_Event& ev, gui::EventSink& sink);

  SDL_Window* window_ = nullptr;
  SDL_Cursor* arrow_ = nullptr;
  SDL_Cursor* hand_ = nullptr;
  SDL_TimerID timer_ = 0;
  uint32_t userBase_ = 0;  // first of our three registered event types
  int dpi_ = 96;
  int client96_ = 600;
  int iconSize_ = 0;
  bool running_ = false;
  bool outside_ = false;  // the pointer was last seen outside the window
  std::atomic<bool> paintPending_{false};
  std::atomic<bool> tickPending_{false};
  std::atomic<bool> gone_{false};
};

}  // namespace platform::sdl

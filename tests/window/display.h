// A virtual X display for the window tests: Xvfb on a free display number,
// stopped by its PID at destruction, with what a test needs to act on a
// window as a user would (find it, click, press keys, ask it to close) and
// to look at it (screenshots, pixels). One thread at a time.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/error.h"
#include "gui/raster.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace windowtest {

class Display {
 public:
  // Starts Xvfb with one screen of `screen` (width x height x depth) at `dpi`.
  static base::Result<std::unique_ptr<Display>> Start(int dpi = 96,
                                                      const std::string& screen = "1280x1024x24");
  // A display someone else runs, e.g. ":5"; nothing is stopped at the end.
  static std::unique_ptr<Display> Attach(const std::string& name);
  ~Display() = default;

  // Sets the X resources that clients read when they connect (what xrdb
  // does), e.g. "Xft.dpi:\t120\n".
  bool SetResources(const std::string& text);
  // ":<number>", for DISPLAY.
  const std::string& name() const { return name_; }
  // The id of the first top-level window titled exactly `title`, waiting up
  // to `timeout` for it to be shown.
  std::optional<uint64_t> FindWindow(const std::string& title, std::chrono::milliseconds timeout);
  // Moves the pointer to (x, y) in the window and clicks `button` (1 the
  // left one; 4 and 5 are wheel notches away from and towards the user)
  // `times` times.
  bool Click(uint64_t window, int x, int y, int button = 1, int times = 1);
  // The left button held down at (x, y) in the window, the pointer moved to
  // (x, y) on the screen, and the button let go where the pointer is.
  bool MouseDown(uint64_t window, int x, int y);
  bool MoveOnScreen(int x, int y);
  bool MoveTo(uint64_t window, int x, int y);
  bool MouseUp();
  // Merges X resources into the running desktop's, as a settings panel does
  // (xrdb -merge), e.g. "Xft.dpi:\t144\n".
  bool MergeResources(const std::string& text);
  // The window's WM_CLASS as xprop shows it, e.g. "\"a\", \"B\"".
  std::string WindowClass(uint64_t window);
  // Presses and releases `key` (an X key name) in the window. The release may
  // find the window gone when the press closed it, so nothing is reported.
  void Key(uint64_t window, const std::string& key);
  // What the close box does: a WM_DELETE_WINDOW message to the window.
  bool RequestClose(uint64_t window);
  // Saves the window's pixels as PNG at `path` and returns them decoded.
  std::optional<gui::Image> Screenshot(uint64_t window, const std::string& path);

 private:
  Display() = default;
  bool run(const std::vector<std::string>& argv);
  support::TempDir dir_;
  std::optional<support::ChildProcess> xvfb_;
  std::string name_;
};

// 0xRRGGBB of pixel (x, y).
uint32_t PixelAt(const gui::Image& img, int x, int y);

// Whether 0xRRGGBB is the progress bar's amber (red well above blue), not
// the grey label that sits at the bar's place until the hub repaints as busy.
bool IsAmber(uint32_t rgb);

// The embedded faces' missing-glyph boxes in the area [l, r) x [t, b).
int CountBoxes(const gui::Image& img, int l, int t, int r, int b);

// The share of pixels in [l, r) x [t, b) whose colour differs from the PNG
// at `referencePng` by more than a glyph edge's antialiasing does; 1 when
// the sizes differ or the reference can't be read.
double DifferentShare(const gui::Image& shot, const std::string& referencePng, int l, int t, int r,
                      int b);

// Polls `done` every 50 ms until it holds (true) or `timeout` passes (false).
bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout);

}  // namespace windowtest

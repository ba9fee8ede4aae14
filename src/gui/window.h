// The hub window's record: the Hub the controller talks to (screen state
// kept under one mutex, repaint requests, a one-slot action queue) and the
// window side that handles input events and paints the hub screen into its
// back buffer. Hub operations may be called from any thread; everything else
// belongs to the window thread, the one that runs the host's event loop.
// Nothing here fails: a repaint or close request after the window is gone
// has no effect.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "gui/dpi.h"
#include "gui/host.h"
#include "gui/notes.h"
#include "gui/raster.h"
#include "hub/hub.h"

namespace gui {

// The fixed text at the bottom right of the hub.
inline constexpr std::string_view kMakerAddress = "vantorra.example";

struct button {
  Rect r;
  std::string label;
  bool primary = false;  // drawn filled in the accent colour
  hub::Action act = hub::ActionPlay;
  bool enabled = false;  // disabled buttons are greyed and never hit
};

// l <= x < r and t <= y < b.
bool inside(const Rect& r, int32_t x, int32_t y);

// winUI: the window's implementation of the update UI (a design name).
class winUI final : public hub::Hub, public EventSink {
 public:
  // Window thread. Makes the fonts and header art for the host's DPI.
  winUI(WindowHost& host, TextRenderer& renderer, std::string footer, HeaderSource header = {});

  // Hub, any thread. Each changes what is shown under one mutex, then asks for a
  // repaint without holding it.
  bool Ask(const std::string& title, const std::string& message, bool question) override;
  void Close() override;
  void Detail(const std::string& text) override;
  void Progress(int64_t done, int64_t total) override;
  void Status(const std::string& text) override;
  void Warn(const std::string& text) override;
  hub::ActionQueue& Actions() override { return actions; }
  void Show(hub::HubView view) override;

  // Window thread: one event of the host's loop.
  void Handle(const Event& e) override;

  // What the controller shows, as one consistent copy.
  struct Shown {
    hub::HubView view;
    std::string detail;
    double progress = -1;
    int clGen = 0;
    bool waiting = false;
  };
  Shown snapshot() const;

  // Asks for a repaint; any thread.
  void redraw();
  // Offers an action to the queue; dropped when the slot is taken.
  void send(hub::Action a);
  // The first enabled button of the last paint containing (x, y), or -1.
  int hit(int32_t x, int32_t y) const;
  // Presses button i when it exists and is enabled: disables the buttons
  // until the next Show and sends its action.
  void press(int i);
  // Moves the notes to offset v clamped to 0 … maxScroll(); repaints only
  // when the offset changes.
  void scrollTo(int32_t v);
  int32_t maxScroll() const;
  // Rebuilds `buttons` for the view; returns where the notes section starts.
  int32_t infoLayout(const hub::HubView& view);
  std::vector<std::string> statusShown;  // the status in the lines it takes, by infoLayout
  std::string statusOf;                  // the status, busy flag and DPI it was broken for
  bool statusBusy = false;
  int statusDpi = 0;
  // Draws the whole hub into the back buffer and presents it.
  void paint();
  // Draws one line of text into the back buffer ('&' always literal).
  Rect text(std::string_view s, std::string_view font, uint32_t col, unsigned flags, Rect r,
            const Rect* clip = nullptr);
  // 96-DPI pixels at the window's DPI.
  int32_t px(double v) const { return gui::px(v, dpi); }
  // Called when the loop has ended: later repaint and close requests from
  // other threads no longer reach the host, which the caller may then drop.
  void detachHost();

  // Set once.
  const std::string footer;
  const std::chrono::steady_clock::time_point start;
  // The user closed the window.
  std::atomic<bool> closed{false};
  hub::ActionQueue actions;

  // Window thread only.
  int dpi = 96;
  BackBuffer back;
  Header hdr;        // header art at `dpi`
  int hover = -1;    // enabled button under the mouse
  int pressed = -1;  // button the left button went down on
  // Of the last paint; they serve input until the next one. thumb and track
  // are all zero when the notes fit.
  std::vector<button> buttons;
  Rect panel, thumb, track;
  int32_t scroll = 0, contentH = 0;
  // The laid-out notes, kept until the notes, the DPI or the width change.
  std::vector<clOp> ops;
  int opsGen = 0, opsDpi = 0;
  int32_t opsW = 0;
  bool dragging = false;
  int32_t dragY0 = 0, dragScroll0 = 0;
  bool thumbHover = false;
  bool handCursor = false;  // what the host was last told
  bool timerOn = false;     // whether the host's timer ticks

 private:
  void closeByUser();
  void loadHeader();
  void updateCursor();
  void updateTimer(bool sweep);
  void paintNotesShapes(int32_t clipRadius);
  int32_t page() const { return panel.b - panel.t - px(40); }

  WindowHost& host_;
  TextRenderer& renderer_;
  HeaderSource header_;
  // Guards the host against calls from other threads once it is detached.
  mutable std::shared_mutex hostMu_;
  bool hostLive_ = true;

  // The only lock between the window thread and the controller; never held
  // across a host call, a queue operation or a sleep.
  mutable std::mutex mu_;
  // Guarded by mu_.
  hub::HubView view_;
  std::string detail_;
  double progress_ = -1;
  int clGen_ = 0;
  bool waiting_ = false;
};

}  // namespace gui

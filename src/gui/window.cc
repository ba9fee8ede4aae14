/*
 * Keeps the launcher hub's screen state for callers on other threads and turns window events into
 * scrolling, button actions and repaints. Status, Warn, Detail, Progress and Show write under mu_,
 * release it, then ask the host to repaint; the later kPaint event draws the result. Mouse input
 * is tested against the button, thumb and track rectangles left by the last paint, and a completed
 * click sends its action to the queue the controller reads. Repaint and close requests from other
 * threads reach the host under hostMu_ until detachHost() cuts them off.
 */
#include "gui/window.h"

#include <algorithm>
#include <cstdint>
#include <span>

#include "base/unicode.h"

namespace gui {

bool inside(const Rect& r, int32_t x, int32_t y) {
  return r.l <= x && x < r.r && r.t <= y && y < r.b;
}

winUI::winUI(WindowHost& host, TextRenderer& renderer, std::string footer, HeaderSource header)
    : footer(std::move(footer)),
      start(std::chrono::steady_clock::now()),
      host_(host),
      renderer_(renderer),
      header_(std::move(header)) {
  view_.Status = "Starting...";
  back.setStorage([this](int32_t w, int32_t h) { return host_.BackBufferMemory(w, h); });
  dpi = host_.Dpi();
  renderer_.SetDpi(dpi);
  loadHeader();
}

// ---- Hub: any thread ----

void winUI::Status(const std::string& text) {
  {
    std::lock_guard lock(mu_);
    view_.Status = text;
    view_.Tone = hub::ToneNeutral;
    detail_.clear();
    progress_ = -1;
  }
  redraw();
}

// progress_ is left alone, unlike in Status, so a warning does not turn a known percentage back
// into unknown.
void winUI::Warn(const std::string& text) {
  {
    std::lock_guard lock(mu_);
    view_.Status = text;
    view_.Tone = hub::ToneError;
    detail_.clear();
  }
  redraw();
}

void winUI::Detail(const std::string& text) {
  {
    std::lock_guard lock(mu_);
    detail_ = text;
  }
  redraw();
}

void winUI::Progress(int64_t done, int64_t total) {
  // 150 of 100 is held at 1.0. A total of 0 or less gives 0.0, not the -1 that stands for unknown.
  const double p =
      total > 0 ? std::min(1.0, static_cast<double>(done) / static_cast<double>(total)) : 0.0;
  {
    std::lock_guard lock(mu_);
    progress_ = p;
  }
  redraw();
}

bool winUI::Ask(const std::string&, const std::string& message, bool) {
  // No dialog: the question becomes a one-line warning, and the answer is no.
  std::string line(base::TrimSpace(message));
  std::replace(line.begin(), line.end(), '\n', ' ');
  Warn(line);
  return false;
}

void winUI::Show(hub::HubView view) {
  auto entries = [](const hub::Changelog& c) {
    return c ? std::span<const hub::ChangeEntry>(*c) : std::span<const hub::ChangeEntry>();
  };
  {
    std::lock_guard lock(mu_);
    const bool sameNotes = view.Changelog == view_.Changelog ||
                           hub::sameChangelog(entries(view.Changelog), entries(view_.Changelog));
    // A new generation number makes the next paint lay the notes out again, so equal notes in
    // another list must not raise it.
    if (!sameNotes || view.Note != view_.Note) ++clGen_;
    // A busy phase keeps its running progress across views until it ends.
    if (!(view_.Busy && view.Busy)) {
      detail_.clear();
      progress_ = -1;
    }
    view_ = std::move(view);
    waiting_ = false;
  }
  redraw();
}

void winUI::Close() {
  std::shared_lock lock(hostMu_);
  if (hostLive_) host_.PostClose();
}

void winUI::redraw() {
  std::shared_lock lock(hostMu_);
  if (hostLive_) host_.Invalidate();
}

void winUI::detachHost() {
  // The exclusive lock waits for host calls already running in redraw() or Close(), so none is
  // left once this returns.
  std::unique_lock lock(hostMu_);
  hostLive_ = false;
}

winUI::Shown winUI::snapshot() const {
  std::lock_guard lock(mu_);
  return Shown{view_, detail_, progress_, clGen_, waiting_};
}

// ---- window thread ----

void winUI::send(hub::Action a) { actions.TrySend(a); }

int winUI::hit(int32_t x, int32_t y) const {
  for (size_t i = 0; i < buttons.size(); ++i) {
    if (buttons[i].enabled && inside(buttons[i].r, x, y)) return static_cast<int>(i);
  }
  return -1;
}

void winUI::press(int i) {
  if (i < 0 || i >= static_cast<int>(buttons.size()) || !buttons[static_cast<size_t>(i)].enabled)
    return;
  {
    std::lock_guard lock(mu_);
    // Set before the send: the controller may answer at once with Show, which clears the flag, and
    // setting it afterwards would leave the buttons disabled.
    waiting_ = true;
  }
  send(buttons[static_cast<size_t>(i)].act);
  redraw();
}

int32_t winUI::maxScroll() const { return std::max(0, contentH - (panel.b - panel.t)); }

void winUI::scrollTo(int32_t v) {
  v = std::max(0, std::min(v, maxScroll()));
  if (v == scroll) return;
  scroll = v;
  redraw();
}

void winUI::closeByUser() {
  // Set first, so the close is recorded even when the queue's slot is taken and the action is
  // dropped.
  closed = true;
  send(hub::ActionClose);
  host_.Destroy();
}

void winUI::loadHeader() { hdr = gui::loadHeader(dpi, header_); }

void winUI::updateCursor() {
  // hover may date from an earlier paint with more buttons, hence the range check.
  const bool overButton = hover >= 0 && hover < static_cast<int>(buttons.size()) &&
                          buttons[static_cast<size_t>(hover)].enabled;
  const bool want = overButton || thumbHover;
  if (want == handCursor) return;
  handCursor = want;
  host_.SetHandCursor(want);
}

void winUI::updateTimer(bool sweep) {
  if (sweep == timerOn) return;
  timerOn = sweep;
  host_.SetTimer(sweep);
}

void winUI::Handle(const Event& e) {
  switch (e.kind) {
    case Event::Kind::kPaint:
      paint();
      break;
    case Event::Kind::kCloseRequest:
      closeByUser();
      break;
    case Event::Kind::kAppClose:
      host_.Destroy();
      break;
    case Event::Kind::kKeyDown: {
      const int32_t line = px(40);
      switch (e.key) {
        case Key::kReturn:
        case Key::kSpace:
          for (size_t i = 0; i < buttons.size(); ++i) {
            if (buttons[i].primary) press(static_cast<int>(i));
          }
          break;
        case Key::kEscape:
          closeByUser();
          break;
        case Key::kPageUp:
          // A page is the panel height less 40 scaled pixels, 248 of 288 at 96 DPI, so some lines
          // stay in view.
          scrollTo(scroll - page());
          break;
        case Key::kPageDown:
          scrollTo(scroll + page());
          break;
        case Key::kEnd:
          scrollTo(maxScroll());
          break;
        case Key::kHome:
          scrollTo(0);
          break;
        case Key::kUp:
          scrollTo(scroll - line);
          break;
        case Key::kDown:
          scrollTo(scroll + line);
          break;
        case Key::kOther:
          break;
      }
      break;
    }
    case Event::Kind::kTimer: {
      bool sweep;
      {
        std::lock_guard lock(mu_);
        sweep = view_.Busy && progress_ < 0;
      }
      if (sweep) {
        redraw();
      } else {
        updateTimer(false);
      }
      break;
    }
    case Event::Kind::kMouseMove:
      if (dragging) {
        // Free travel of the thumb. With a track of 276, a thumb of 138 and a largest offset of
        // 288, dragging 69 pixels moves the notes by 69 × 288 ÷ 138 = 144.
        const int32_t range = (track.b - track.t) - (thumb.b - thumb.t);
        if (range > 0) {
          // Products before quotients, as wide as needed for tall notes.
          const int64_t moved = static_cast<int64_t>(e.y - dragY0) * maxScroll() / range;
          scrollTo(
              static_cast<int32_t>(std::clamp<int64_t>(dragScroll0 + moved, INT32_MIN, INT32_MAX)));
        }
      } else {
        const int h = hit(e.x, e.y);
        const bool th = inside(thumb, e.x, e.y);
        if (h != hover || th != thumbHover) {
          hover = h;
          thumbHover = th;
          updateCursor();
          redraw();
        }
      }
      break;
    case Event::Kind::kMouseDown:
      // The thumb lies within the track, so it must be tested first.
      if (inside(thumb, e.x, e.y)) {
        dragging = true;
        dragY0 = e.y;
        dragScroll0 = scroll;
        host_.Capture(true);
      } else if (inside(track, e.x, e.y)) {
        scrollTo(e.y < thumb.t ? scroll - page() : scroll + page());
      } else {
        pressed = hit(e.x, e.y);
      }
      redraw();
      break;
    case Event::Kind::kMouseUp:
      if (dragging) {
        dragging = false;
        host_.Capture(false);
      } else {
        const int i = hit(e.x, e.y);
        // The button must be the one the press began on; i >= 0 keeps a click that began and ended
        // on empty space from matching as -1.
        if (i >= 0 && i == pressed) press(i);
        pressed = -1;
      }
      redraw();
      break;
    case Event::Kind::kWheel: {
      // A notch of 120 moves 48 scaled pixels; -360 at 96 DPI gives a step of -144 and so raises
      // the offset by 144.
      const int64_t step = static_cast<int64_t>(e.delta) * px(48) / 120;
      scrollTo(static_cast<int32_t>(std::clamp<int64_t>(scroll - step, INT32_MIN, INT32_MAX)));
      break;
    }
    case Event::Kind::kMouseLeave:
      // A drag goes on outside the window: the host keeps the mouse captured.
      if (hover != -1 || pressed != -1 || thumbHover) {
        hover = -1;
        pressed = -1;
        thumbHover = false;
        updateCursor();
        redraw();
      }
      break;
    case Event::Kind::kDpiChanged:
      // The scroll offset is kept as it is; the next paint sees the new DPI and lays the notes out
      // again.
      dpi = e.dpi > 0 ? e.dpi : 96;
      renderer_.SetDpi(dpi);
      loadHeader();
      redraw();
      break;
  }
}

}  // namespace gui

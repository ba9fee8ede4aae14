// Stand-ins for the window's platform side in tests and benchmarks: a text
// renderer that measures every byte as a fixed width and records what it is
// asked to draw, and a window host that records the calls made on it and
// can run an event loop fed from any thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "gui/host.h"

namespace gui {

class FakeRenderer : public TextRenderer {
 public:
  struct Drawn {
    std::string text, role;
    uint32_t rgb = 0;
    unsigned flags = 0;
    Rect r;
    std::optional<Rect> clip;
  };

  void SetDpi(int dpi) override { dpis.push_back(dpi); }
  // perByte pixels per byte; 0 for an unknown role.
  int32_t TextWidth(std::string_view role, std::string_view text) override;
  Rect Draw(Canvas& c, std::string_view text, std::string_view role, uint32_t rgb, unsigned flags,
            Rect r, const Rect* clip) override;

  // A small bidirectional algorithm: Hebrew letters are right to left, ASCII
  // letters and digits left to right, everything else takes the direction
  // of the strong characters around it when they agree, else the
  // paragraph's.
  BidiParagraph Bidi(std::string_view paragraph) override;

  // The last draw of exactly `text`, or null.
  const Drawn* find(std::string_view text) const;

  int32_t perByte = 7;
  bool record = true;  // keep Draw calls in `drawn`
  std::vector<int> dpis;
  int64_t widthCalls = 0;
  std::vector<Drawn> drawn;
};

class FakeHost : public WindowHost {
 public:
  // Delivers pushed events, and a paint for any repaint request, until
  // Destroy; waits when there are none.
  void Run(EventSink& sink) override;
  void Destroy() override;
  void Invalidate() override;
  void PostClose() override;
  void SetTimer(bool on) override { timer = on; }
  void SetHandCursor(bool hand) override {
    this->hand = hand;
    ++handCalls;
  }
  void Capture(bool on) override { captured = on; }
  int Dpi() override { return dpi; }
  int32_t ClientHeight() override { return clientH; }
  void Present(const Canvas&) override { ++presents; }

  // Any thread: an event for Run to deliver.
  void Push(const Event& e);

  int dpi = 96;
  int32_t clientH = 600;
  bool timer = false, hand = false, captured = false;
  int handCalls = 0, presents = 0;
  std::atomic<int> invalidates{0}, postCloses{0};
  std::atomic<bool> destroyed{false};

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Event> queue_;
  bool paintPending_ = false;
};

}  // namespace gui

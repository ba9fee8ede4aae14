/*
 * Replays a window's event loop without a display and logs text drawing for later inspection. Push
 * and Invalidate change state under the mutex and wake Run, which hands over one event at a time
 * until Destroy.
 */
#include "gui/fake_host.h"

#include "gui/dpi.h"

namespace gui {

int32_t FakeRenderer::TextWidth(std::string_view role, std::string_view text) {
  ++widthCalls;
  if (!fontRole(role)) return 0;
  return perByte * static_cast<int32_t>(text.size());
}

Rect FakeRenderer::Draw(Canvas&, std::string_view text, std::string_view role, uint32_t rgb,
                        unsigned flags, Rect r, const Rect* clip) {
  if (record) {
    drawn.push_back(Drawn{std::string(text), std::string(role), rgb, flags, r,
                          clip ? std::optional<Rect>(*clip) : std::nullopt});
  }
  return r;
}

const FakeRenderer::Drawn* FakeRenderer::find(std::string_view text) const {
  // Searches backwards so that a text drawn again yields its newest record.
  for (auto it = drawn.rbegin(); it != drawn.rend(); ++it) {
    if (it->text == text) return &*it;
  }
  return nullptr;
}

void FakeHost::Run(EventSink& sink) {
  std::unique_lock lock(mu_);
  while (!destroyed) {
    cv_.wait(lock, [&] { return destroyed || !queue_.empty() || paintPending_; });
    if (destroyed) break;
    Event e{Event::Kind::kPaint};
    // Queued events go before a pending paint, and repaint requests made meanwhile collapse into
    // one flag.
    if (!queue_.empty()) {
      e = queue_.front();
      queue_.pop_front();
    } else {
      paintPending_ = false;
    }
    // The sink may call Invalidate, PostClose or Destroy from Handle, and these take the same
    // non-recursive mutex.
    lock.unlock();
    sink.Handle(e);
    lock.lock();
  }
}

void FakeHost::Destroy() {
  {
    std::lock_guard lock(mu_);
    destroyed = true;
  }
  cv_.notify_all();
}

void FakeHost::Invalidate() {
  ++invalidates;
  {
    std::lock_guard lock(mu_);
    paintPending_ = true;
  }
  cv_.notify_all();
}

void FakeHost::PostClose() {
  // Counts the call even when Push drops the event after Destroy.
  ++postCloses;
  Push(Event{Event::Kind::kAppClose});
}

void FakeHost::Push(const Event& e) {
  {
    std::lock_guard lock(mu_);
    if (destroyed) return;
    queue_.push_back(e);
  }
  cv_.notify_all();
}

}  // namespace gui

/*
 * Lets the window code run without a display. Text is measured by its byte count alone, so
 * expected widths can be worked out by hand, and draws are recorded instead of painted. The event
 * loop sleeps on one condition variable, and the calls that feed or end it change the state under
 * the shared mutex first and then wake it.
 */
#include "gui/fake_host.h"

#include <algorithm>
#include <cctype>

#include "base/unicode.h"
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

BidiParagraph FakeRenderer::Bidi(std::string_view paragraph) {
  enum Dir { kNeutral, kL, kR };
  std::vector<Dir> dirs(paragraph.size(), kNeutral);
  for (size_t i = 0; i < paragraph.size();) {
    auto [ch, n] = base::DecodeRune(paragraph.substr(i));
    // At least one byte is consumed, so the loop advances even if the decoder reports a length of
    // zero.
    n = std::max<size_t>(n, 1);
    const Dir d = ch >= 0x590 && ch <= 0x5FF                ? kR
                  : ch < 0x80 && std::isalnum(int(ch)) != 0 ? kL
                                                            : kNeutral;
    std::fill_n(dirs.begin() + std::ptrdiff_t(i), n, d);
    i += n;
  }
  BidiParagraph out;
  const auto first = std::find_if(dirs.begin(), dirs.end(), [](Dir d) { return d != kNeutral; });
  const Dir para = first != dirs.end() && *first == kR ? kR : kL;
  out.level = para == kR ? 1 : 0;
  Dir before = para;
  for (size_t i = 0; i < dirs.size();) {
    if (dirs[i] != kNeutral) {
      before = dirs[i++];
      continue;
    }
    size_t j = i;
    while (j < dirs.size() && dirs[j] == kNeutral) ++j;
    // Past either end of the paragraph, its own direction stands in for the missing strong
    // neighbour.
    const Dir after = j < dirs.size() ? dirs[j] : para;
    std::fill(dirs.begin() + std::ptrdiff_t(i), dirs.begin() + std::ptrdiff_t(j),
              before == after ? before : para);
    i = j;
  }
  // No neutral is left here. Left-to-right bytes get level 2 inside a right-to-left paragraph,
  // else 0.
  for (Dir d : dirs) out.levels.push_back(d == kR ? 1 : para == kR ? 2 : 0);
  return out;
}

const FakeRenderer::Drawn* FakeRenderer::find(std::string_view text) const {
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
    // Queued events go before a pending paint, which stays pending until the queue is empty.
    if (!queue_.empty()) {
      e = queue_.front();
      queue_.pop_front();
    } else {
      paintPending_ = false;
    }
    // The sink may call Push, Invalidate or Destroy, which lock the same non-recursive mutex, so
    // it must not be held here.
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

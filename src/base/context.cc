/*
 * Keeps contexts as a tree of shared states: a child holds its parent strongly and the parent
 * holds it weakly, so dropped children can go. A cancel marks a state, wakes its sleepers and
 * walks down; a new child starts with its parent's cancelled flag and deadline. Deadlines need no
 * timer, as Err and Sleep compare them with the clock.
 */
#include "base/context.h"

#include <condition_variable>
#include <mutex>
#include <vector>

namespace base {

struct Context::State {
  std::mutex mu;
  std::condition_variable cv;
  bool canceled = false;  // by Cancel() or a parent
  std::optional<Clock::time_point> deadline;
  std::shared_ptr<State> parent;
  std::vector<std::weak_ptr<State>> children;

  void CancelTree() {
    std::vector<std::weak_ptr<State>> kids;
    {
      std::lock_guard lock(mu);
      if (canceled) return;
      canceled = true;
      // Taking the list out lets the children be cancelled after this lock is released, so no
      // thread holds two states' locks at once.
      kids.swap(children);
    }
    cv.notify_all();
    for (auto& w : kids) {
      if (auto k = w.lock()) k->CancelTree();
    }
  }
};

namespace {

std::shared_ptr<Context::State> NewChild(const std::shared_ptr<Context::State>& parent) {
  auto s = std::make_shared<Context::State>();
  s->parent = parent;
  bool parentCanceled;
  {
    // The flag is read and the child linked under one lock. A concurrent cancel then either comes
    // first and is copied, or comes later and finds the child in the list.
    std::lock_guard lock(parent->mu);
    parentCanceled = parent->canceled;
    s->deadline = parent->deadline;
    if (!parentCanceled) {
      // Drop links to children that are gone, so long-lived parents don't grow.
      std::erase_if(parent->children, [](auto& w) { return w.expired(); });
      parent->children.push_back(s);
    }
  }
  if (parentCanceled) s->canceled = true;
  return s;
}

}  // namespace

Context Context::Background() { return Context(std::make_shared<State>()); }

Context Context::WithCancel(const Context& parent) { return Context(NewChild(parent.s_)); }

Context Context::WithTimeout(const Context& parent, Clock::duration timeout) {
  auto s = NewChild(parent.s_);
  auto d = Clock::now() + timeout;
  // Needs no lock although the parent may already link to this state: a cancel from there doesn't
  // touch the deadline.
  if (!s->deadline || d < *s->deadline) s->deadline = d;
  return Context(std::move(s));
}

void Context::Cancel() const { s_->CancelTree(); }

std::optional<Error> Context::Err() const {
  std::lock_guard lock(s_->mu);
  // Cancellation wins when the deadline has passed too.
  if (s_->canceled) return Error("context canceled", ErrorKind::kCanceled);
  if (s_->deadline && Clock::now() >= *s_->deadline) {
    return Error("context deadline exceeded", ErrorKind::kDeadlineExceeded);
  }
  return std::nullopt;
}

std::optional<Context::Clock::time_point> Context::Deadline() const {
  std::lock_guard lock(s_->mu);
  return s_->deadline;
}

bool Context::Sleep(Clock::duration d) const {
  auto until = Clock::now() + d;
  std::unique_lock lock(s_->mu);
  auto end = s_->deadline && *s_->deadline < until ? *s_->deadline : until;
  // The predicate absorbs spurious wake-ups and returns at once if the cancel came before the
  // wait.
  s_->cv.wait_until(lock, end, [&] { return s_->canceled; });
  if (s_->canceled) return false;
  return !(s_->deadline && Clock::now() >= *s_->deadline);
}

}  // namespace base

/*
 * Calls runWindow with a fake host and renderer and a small body per test, then checks the
 * returned code, the time taken and what the host was told. The tests cover a body that succeeds,
 * one that fails, and a user who closes the window while the body is still blocked.
 */
#include "gui/run_window.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "gui/fake_host.h"

namespace gui {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(RunWindow, SuccessKeepsTheLastViewBrieflyThenCloses) {
  FakeHost host;
  FakeRenderer tr;
  const auto t0 = Clock::now();
  int code = runWindow(host, tr, "footer", [](hub::Hub& hub) {
    hub.Status("Starting game...");
    return 0;
  });
  EXPECT_EQ(code, 0);
  EXPECT_GE(Clock::now() - t0, 700ms);
  EXPECT_EQ(host.postCloses, 1);
  EXPECT_TRUE(host.destroyed);
  EXPECT_GE(host.presents, 1);  // the loop painted what was shown
}

TEST(RunWindow, OtherResultsCloseAtOnce) {
  FakeHost host;
  FakeRenderer tr;
  const auto t0 = Clock::now();
  // With a long pause after success, returning quickly shows there was none.
  int code = runWindow(
      host, tr, "footer", [](hub::Hub&) { return 2; }, {}, 60s);
  EXPECT_EQ(code, 2);
  EXPECT_LT(Clock::now() - t0, 30s);
  EXPECT_EQ(host.postCloses, 1);
}

TEST(RunWindow, UserCloseReturnsOneWithoutWaitingForTheBody) {
  // Shared with the body, which outlives the call.
  struct Shared {
    // These fix the order across threads: the user closes only after started, the body is held
    // until release so that runWindow must return first, and reported says that the late Status
    // call is done.
    std::promise<void> started, release, reported;
    std::promise<hub::Action> sawAction;
  };
  auto shared = std::make_shared<Shared>();
  FakeHost host;
  FakeRenderer tr;
  std::future<void> started = shared->started.get_future();
  std::thread user([&] {
    started.wait();
    host.Push(Event{Event::Kind::kCloseRequest});
  });
  int code = runWindow(
      host, tr, "footer",
      [shared](hub::Hub& hub) {
        shared->started.set_value();
        shared->sawAction.set_value(hub.Actions().Receive());
        shared->release.get_future().wait();
        hub.Status("too late");  // the window is gone: no effect
        shared->reported.set_value();
        return 0;
      },
      {}, 60s);
  user.join();
  EXPECT_EQ(code, 1);
  EXPECT_EQ(shared->sawAction.get_future().get(), hub::ActionClose);
  // Read while the body is still held, so a redraw caused by its late Status would change the
  // count.
  const int invalidates = host.invalidates;
  shared->release.set_value();
  shared->reported.get_future().wait();
  EXPECT_EQ(host.invalidates, invalidates);
}

}  // namespace
}  // namespace gui

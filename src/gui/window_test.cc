// The window's Hub operations and its handling of input events.
#include "gui/window.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "gui/fake_host.h"

namespace gui {
namespace {

using namespace std::chrono_literals;

// Each call builds a separate list with equal contents, versions 2.0.0 to 2.19.0 for a count of
// 20, so a test can tell a new pointer from changed notes.
hub::Changelog notes(int count) {
  auto list = std::make_shared<std::vector<hub::ChangeEntry>>();
  for (int i = 0; i < count; ++i)
    list->push_back({"2." + std::to_string(i) + ".0", "", "Some words", false, false});
  return list;
}

hub::HubView view(bool canPlay = true, std::string label = "Update", bool busy = false) {
  hub::HubView v;
  v.Installed = "1.4.0";
  v.Status = "Ready";
  v.CanPlay = canPlay;
  v.UpdateLabel = std::move(label);
  v.Busy = busy;
  v.Changelog = notes(20);
  return v;
}

// At 96 DPI, Play is (406, 168, 524, 206) and the second button (264, 168, 396, 206).
constexpr int32_t kPlayX = 465, kSecondX = 330, kButtonY = 187;

// ui is built from host and tr, so it is declared after them: members are destroyed in reverse
// order, which keeps both alive as long as the window is.
struct Window : ::testing::Test {
  FakeHost host;
  FakeRenderer tr;
  std::unique_ptr<winUI> ui = std::make_unique<winUI>(host, tr, "footer");

  void ev(Event e) { ui->Handle(e); }
  void paint() { ev(Event{Event::Kind::kPaint}); }
  // Buttons and the scroll thumb get their places and states during a paint, so a view has to be
  // painted before a test can click on it.
  void show(hub::HubView v) {
    ui->Show(std::move(v));
    paint();
  }
  void click(int32_t x, int32_t y) {
    ev(Event{Event::Kind::kMouseDown, x, y});
    ev(Event{Event::Kind::kMouseUp, x, y});
  }
  // A zero timeout makes this a poll: it takes the waiting action out of the slot, or gives
  // nullopt at once when there is none.
  std::optional<hub::Action> received() { return ui->actions.ReceiveFor(0ms); }
};

TEST_F(Window, StartsWithTheInitialState) {
  winUI::Shown s = ui->snapshot();
  EXPECT_EQ(s.view.Status, "Starting...");
  // -1 stands for an unknown amount and differs from 0, which is a bar with nothing done yet.
  EXPECT_EQ(s.progress, -1);
  // hover and pressed are indexes into buttons, with -1 for none.
  EXPECT_EQ(ui->hover, -1);
  EXPECT_EQ(ui->pressed, -1);
  EXPECT_EQ(tr.dpis, std::vector<int>{96});
}

// Receiving the action empties the slot but does not end the wait: `waiting` stays set until the
// next Show, and clicks and Return are ignored until then.
TEST_F(Window, DoublePressSendsOneActionAndDisablesButtonsUntilTheNextShow) {
  show(view());
  click(kPlayX, kButtonY);
  click(kPlayX, kButtonY);  // before any repaint: the slot is taken, dropped
  EXPECT_EQ(received(), hub::ActionPlay);
  EXPECT_EQ(received(), std::nullopt);
  EXPECT_TRUE(ui->snapshot().waiting);
  // The enabled flags change with the layout, so a frame is needed before they reflect the wait.
  paint();
  for (const button& b : ui->buttons) EXPECT_FALSE(b.enabled) << b.label;
  click(kSecondX, kButtonY);
  ev(Event{Event::Kind::kKeyDown, 0, 0, 0, 96, Key::kReturn});
  EXPECT_EQ(received(), std::nullopt);
  show(view());
  EXPECT_TRUE(ui->buttons[0].enabled);
  click(kSecondX, kButtonY);
  EXPECT_EQ(received(), hub::ActionUpdate);
}

TEST_F(Window, ReleasingOverAnotherButtonDoesNothing) {
  show(view());
  ev(Event{Event::Kind::kMouseDown, kPlayX, kButtonY});
  // The action goes out on release, and only if the release lands on the button that was pressed.
  // Here button 0 is pressed and button 1 released, so the press is just forgotten.
  ev(Event{Event::Kind::kMouseUp, kSecondX, kButtonY});
  EXPECT_EQ(ui->pressed, -1);
  EXPECT_EQ(received(), std::nullopt);
  EXPECT_FALSE(ui->snapshot().waiting);
}

TEST_F(Window, APressDoesNotSurviveThePointerLeavingTheWindow) {
  // Down on Update, off the window and back with the button held, up on
  // Update: as the host reports it, a leave, moves outside, moves back in.
  show(view());
  ev(Event{Event::Kind::kMouseMove, kSecondX, kButtonY});
  ev(Event{Event::Kind::kMouseDown, kSecondX, kButtonY});
  EXPECT_EQ(ui->pressed, 1);
  // The leave itself resets pressed. The release at the end lands on the same button but finds no
  // press to complete; hover, in contrast, comes back with the next move.
  ev(Event{Event::Kind::kMouseLeave});
  ev(Event{Event::Kind::kMouseMove, -40, kButtonY});
  EXPECT_EQ(ui->pressed, -1);
  EXPECT_EQ(ui->hover, -1);
  ev(Event{Event::Kind::kMouseMove, kSecondX, kButtonY});
  EXPECT_EQ(ui->hover, 1) << "hovering again once back";
  ev(Event{Event::Kind::kMouseUp, kSecondX, kButtonY});
  EXPECT_EQ(received(), std::nullopt);
  EXPECT_FALSE(ui->snapshot().waiting);
}

TEST_F(Window, ReturnAndSpacePressOnlyAnEnabledPlay) {
  struct Case {
    Key key;
    bool canPlay;
    std::optional<hub::Action> want;
  };
  const Case cases[] = {
      {Key::kReturn, true, hub::ActionPlay}, {Key::kSpace, true, hub::ActionPlay},
      {Key::kReturn, false, std::nullopt},  // never the second button
      {Key::kSpace, false, std::nullopt},    {Key::kOther, true, std::nullopt},
  };
  for (const Case& c : cases) {
    // A new Show ends the wait left by the previous row's accepted press. Without it the second
    // row would get nothing, whatever its key.
    show(view(c.canPlay));
    ev(Event{Event::Kind::kKeyDown, 0, 0, 0, 96, c.key});
    EXPECT_EQ(received(), c.want) << static_cast<int>(c.key) << " canPlay " << c.canPlay;
  }
}

TEST_F(Window, EscapeAndTheCloseBoxCloseTheWindow) {
  for (Event e : {Event{Event::Kind::kKeyDown, 0, 0, 0, 96, Key::kEscape},
                  Event{Event::Kind::kCloseRequest}}) {
    // Each event gets its own host and window, because closed and destroyed would still be set
    // from the first close and hide a failure of the second.
    FakeHost h;
    winUI w(h, tr, "footer");
    w.Handle(e);
    EXPECT_TRUE(w.closed);
    EXPECT_TRUE(h.destroyed);
    EXPECT_EQ(w.actions.ReceiveFor(0ms), hub::ActionClose);
  }
  // The controller's close request destroys the window but is no user close.
  ui->Close();
  // Close only posts a request; the window goes away when kAppClose is handled. No ActionClose is
  // sent on this path, so the receiver can tell it from a close by the user.
  EXPECT_EQ(host.postCloses, 1);
  ev(Event{Event::Kind::kAppClose});
  EXPECT_TRUE(host.destroyed);
  EXPECT_FALSE(ui->closed);
  EXPECT_EQ(received(), std::nullopt);
}

TEST_F(Window, HubOperationsChangeWhatIsShown) {
  show(view(true, "Update", true));
  // 30 of 60 is stored as the fraction 0.5, not as the two amounts.
  ui->Progress(30, 60);
  ui->Detail("chunk abc");
  auto s = ui->snapshot();
  EXPECT_EQ(s.progress, 0.5);
  EXPECT_EQ(s.detail, "chunk abc");

  // Warn replaces the status and tone and clears the detail line.
  ui->Warn("Disk full");  // keeps the bar where it was
  s = ui->snapshot();
  EXPECT_EQ(s.view.Status, "Disk full");
  EXPECT_EQ(s.view.Tone, hub::ToneError);
  EXPECT_EQ(s.progress, 0.5);
  EXPECT_EQ(s.detail, "");

  // 90 of 60 would be 1.5 and is capped at 1. A total of 0 gives 0 instead of a division by zero.
  ui->Progress(90, 60);
  EXPECT_EQ(ui->snapshot().progress, 1);
  ui->Progress(5, 0);
  EXPECT_EQ(ui->snapshot().progress, 0);

  ui->Detail("more");
  // A new status starts a new step: it drops the error tone left by Warn, the detail and the bar,
  // whose fraction belonged to the step before.
  ui->Status("Installing...");
  s = ui->snapshot();
  EXPECT_EQ(s.view.Status, "Installing...");
  EXPECT_EQ(s.view.Tone, hub::ToneNeutral);
  EXPECT_EQ(s.progress, -1);
  EXPECT_EQ(s.detail, "");

  const int before = host.invalidates;
  // Ask does not wait for an answer here: it returns false and puts the text in the status. The
  // status is one line, so outer white space is trimmed and the line break becomes a space.
  EXPECT_FALSE(ui->Ask("Title", "  Cannot replace\nthe launcher.\n", true));
  s = ui->snapshot();
  EXPECT_EQ(s.view.Status, "Cannot replace the launcher.");
  EXPECT_EQ(s.view.Tone, hub::ToneError);
  EXPECT_EQ(host.invalidates, before + 1);
}

TEST_F(Window, BusyShowKeepsProgressOnlyAfterABusyView) {
  struct Case {
    bool wasBusy, isBusy, keeps;
  };
  // Both the old and the new view must be busy for the bar and detail to survive. The second row
  // sets progress on an idle view and still loses it, so the old view's Busy flag decides, not the
  // presence of progress.
  for (const Case& c : {Case{true, true, true}, Case{false, true, false}, Case{true, false, false},
                        Case{false, false, false}}) {
    ui->Show(view(true, "", c.wasBusy));
    ui->Progress(1, 4);
    ui->Detail("running");
    ui->Show(view(true, "", c.isBusy));
    auto s = ui->snapshot();
    EXPECT_EQ(s.progress, c.keeps ? 0.25 : -1) << c.wasBusy << c.isBusy;
    EXPECT_EQ(s.detail, c.keeps ? "running" : "") << c.wasBusy << c.isBusy;
  }
}

TEST_F(Window, ReleaseNotesGenerationRisesOnlyWhenTheNotesChange) {
  hub::HubView v = view();
  ui->Show(v);
  // The starting generation is not fixed by the test; the checks below count from it.
  const int g = ui->snapshot().clGen;
  v.Changelog = notes(20);  // equal entries in a new list
  ui->Show(v);
  EXPECT_EQ(ui->snapshot().clGen, g);
  // Copying the entries and setting one flag shows that a mark alone counts as a change, even with
  // the same versions and texts.
  auto marked = std::make_shared<std::vector<hub::ChangeEntry>>(*notes(20));
  (*marked)[3].Current = true;
  v.Changelog = marked;
  ui->Show(v);
  EXPECT_EQ(ui->snapshot().clGen, g + 1);
  // The note counts as part of the notes area, so changing it raises the generation although the
  // list is the same.
  v.Note = "Release notes appear here once the update server can be reached.";
  ui->Show(v);
  EXPECT_EQ(ui->snapshot().clGen, g + 2);
}

TEST_F(Window, WheelAndKeysScroll) {
  show(view());
  // The steps reach 288 at most before End, so a limit above 600 ensures that none of them is cut
  // short by the end of the list.
  ASSERT_GT(ui->maxScroll(), 600);
  // A page is one line less than 288, that is 248, so one line stays in sight when paging.
  const int32_t page = 288 - 40, line = 40, max = ui->maxScroll();
  struct Step {
    Event e;
    int32_t want;
  };
  const Step steps[] = {
      {Event{Event::Kind::kWheel, 0, 0, -240}, 96},
      {Event{Event::Kind::kWheel, 0, 0, 120}, 48},
      {Event{Event::Kind::kWheel, 0, 0, 1200}, 0},
      {Event{Event::Kind::kKeyDown, 0, 0, 0, 96, Key::kPageDown}, page},
      {Event{Event::Kind::kKeyDown, 0, 0, 0, 96, Key::kDown}, page + line},
      {Event{Event::Kind::kKeyDown, 0, 0, 0, 96, Key::kUp}, page},
      {Event{Event::Kind::kKeyDown, 0, 0, 0, 96, Key::kPageUp}, 0},
      {Event{Event::Kind::kKeyDown, 0, 0, 0, 96, Key::kEnd}, max},
      {Event{Event::Kind::kKeyDown, 0, 0, 0, 96, Key::kDown}, max},
      {Event{Event::Kind::kKeyDown, 0, 0, 0, 96, Key::kHome}, 0},
  };
  // The offset carries over from step to step, so their order matters. A wheel delta of 120 moves
  // 48: -240 goes from 0 to 96, 120 back to 48, and 1200 would give -432 but stops at 0.
  for (const Step& s : steps) {
    const int before = host.invalidates, from = ui->scroll;
    ev(s.e);
    EXPECT_EQ(ui->scroll, s.want) << "from " << from;
    // A repaint only when the offset moved.
    EXPECT_EQ(host.invalidates, before + (from != s.want ? 1 : 0)) << "from " << from;
  }
}

TEST_F(Window, ThumbDragFollowsTheMouseOutsideTheWindow) {
  show(view());
  // A copy, because ui->thumb moves as the list scrolls and the drag is measured from where it
  // began.
  const Rect thumb = ui->thumb;
  ASSERT_GT(thumb.b, thumb.t);
  const int32_t x = thumb.l + 1, y = thumb.t + 2;
  ev(Event{Event::Kind::kMouseMove, x, y});
  EXPECT_TRUE(ui->thumbHover);
  EXPECT_TRUE(host.hand);
  ev(Event{Event::Kind::kMouseDown, x, y});
  EXPECT_TRUE(ui->dragging);
  EXPECT_TRUE(host.captured);

  // The thumb can travel the track's height less its own. Ten pixels of mouse movement therefore
  // scroll by ten parts in `range` of the full offset, rounded down.
  const int32_t range = (ui->track.b - ui->track.t) - (thumb.b - thumb.t);
  ev(Event{Event::Kind::kMouseMove, x, y + 10});
  EXPECT_EQ(ui->scroll, 10 * ui->maxScroll() / range);
  // Unlike a button press, a drag survives the leave, since the captured mouse keeps reporting
  // moves outside the window.
  ev(Event{Event::Kind::kMouseLeave});
  EXPECT_TRUE(ui->dragging);
  // Only the vertical position counts, and the offset is held between 0 and the maximum however
  // far the mouse goes.
  ev(Event{Event::Kind::kMouseMove, -50, 5000});  // below and left of the window
  EXPECT_EQ(ui->scroll, ui->maxScroll());
  ev(Event{Event::Kind::kMouseMove, 900, -5000});
  EXPECT_EQ(ui->scroll, 0);
  ev(Event{Event::Kind::kMouseUp, 900, -5000});
  EXPECT_FALSE(ui->dragging);
  EXPECT_FALSE(host.captured);
}

TEST_F(Window, ClicksOnTheTrackPage) {
  show(view());
  ui->scrollTo(300);
  // scrollTo changes the offset; the paint then moves the thumb to match it, and the click below
  // aims at that place.
  paint();
  const Rect thumb = ui->thumb, track = ui->track;
  ev(Event{Event::Kind::kMouseDown, track.l, thumb.t - 1});
  EXPECT_EQ(ui->scroll, 300 - 248);
  paint();
  // The thumb has moved with the offset of 52, so its place is read again. Its bottom edge is
  // exclusive: a click at thumb.b is just below it and pages down, 52 + 248 = 300, instead of
  // starting a drag.
  ev(Event{Event::Kind::kMouseDown, track.l, ui->thumb.b});
  EXPECT_EQ(ui->scroll, 300);
  EXPECT_FALSE(ui->dragging);
}

TEST_F(Window, HoverAndHandCursorOnlyOverEnabledButtons) {
  show(view(false));  // Play disabled, second button enabled
  ev(Event{Event::Kind::kMouseMove, kPlayX, kButtonY});
  EXPECT_EQ(ui->hover, -1);
  EXPECT_FALSE(host.hand);
  ev(Event{Event::Kind::kMouseMove, kSecondX, kButtonY});
  EXPECT_EQ(ui->hover, 1);
  EXPECT_TRUE(host.hand);
  // Pressing it disables it under the mouse: the next frame drops the hand.
  click(kSecondX, kButtonY);
  // The mouse has not moved since the click, so no move event can correct the cursor; the paint
  // has to.
  paint();
  EXPECT_FALSE(host.hand);
  show(view(false));
  ev(Event{Event::Kind::kMouseMove, kSecondX, kButtonY + 1});
  ev(Event{Event::Kind::kMouseDown, kSecondX, kButtonY});
  // Counted from here, the leave must clear hover, press and cursor with a single repaint.
  const int before = host.invalidates;
  ev(Event{Event::Kind::kMouseLeave});
  EXPECT_EQ(ui->hover, -1);
  EXPECT_EQ(ui->pressed, -1);
  EXPECT_FALSE(host.hand);
  EXPECT_EQ(host.invalidates, before + 1);
  ev(Event{Event::Kind::kMouseLeave});  // nothing left to clear
  EXPECT_EQ(host.invalidates, before + 1);
}

TEST_F(Window, TimerRunsOnlyWhileTheSweepShows) {
  show(view());
  EXPECT_FALSE(host.timer);
  show(view(true, "", true));  // busy, amount unknown: the sweep
  EXPECT_TRUE(host.timer);
  int before = host.invalidates;
  ev(Event{Event::Kind::kTimer});
  EXPECT_EQ(host.invalidates, before + 1);

  // The timer is still running at this point. The next tick notices that there is nothing to
  // animate, stops it and asks for no repaint.
  ui->Progress(1, 3);  // a known amount: the bar stands still
  before = host.invalidates;
  ev(Event{Event::Kind::kTimer});
  EXPECT_EQ(host.invalidates, before);
  EXPECT_FALSE(host.timer);
  // Status makes the amount unknown again while the view is still busy, so the sweep returns and
  // the next paint restarts the timer.
  ui->Status("Checking files...");
  paint();
  EXPECT_TRUE(host.timer);
  show(view());
  EXPECT_FALSE(host.timer);
}

TEST_F(Window, DpiChangeRemakesFontsAndHeader) {
  std::vector<int> scales;
  winUI w(host, tr, "footer", [&](int scale) -> std::optional<Image> {
    scales.push_back(scale);
    return Image{1, 1, {1, 2, 3, 255}};
  });
  EXPECT_EQ(w.hdr.w, 560);
  const int before = host.invalidates;
  w.Handle(Event{Event::Kind::kDpiChanged, 0, 0, 0, 144});
  EXPECT_EQ(w.dpi, 144);
  // tr is shared with the fixture's own window and already holds its DPI entry, so only the last
  // one is checked.
  EXPECT_EQ(tr.dpis.back(), 144);
  // The loader is asked for a percentage: 96 DPI is 100 and 144 DPI is 150. It runs once on
  // construction and once for the change.
  EXPECT_EQ(scales, (std::vector<int>{100, 150}));
  EXPECT_EQ(w.hdr.w, 840);
  // The 1 by 1 image is stretched to the header's full size, 840 by 225 pixels of 4 bytes each.
  EXPECT_EQ(w.hdr.pix.size(), 840u * 225 * 4);
  EXPECT_EQ(host.invalidates, before + 1);
  // The next frame lays out at the new DPI: Play's left edge 406 × 1.5.
  w.Show(view());
  host.clientH = 900;
  w.Handle(Event{Event::Kind::kPaint});
  ASSERT_FALSE(w.buttons.empty());
  EXPECT_EQ(w.buttons[0].r.l, 609);
  EXPECT_EQ(w.opsDpi, 144);
}

TEST_F(Window, HubOperationsFromManyThreads) {
  show(view(true, "", true));
  std::vector<std::thread> workers;
  for (int t = 0; t < 4; ++t) {
    workers.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        ui->Progress(i, 200);
        ui->Detail("worker " + std::to_string(t));
      }
    });
  }
  // Frames are drawn on this thread while the workers change the state, so reads and writes really
  // overlap.
  for (int i = 0; i < 50; ++i) paint();
  for (auto& w : workers) w.join();
  EXPECT_GE(ui->snapshot().progress, 0);
  // One repaint request comes from the first Show and one from each of the 1600 worker calls, 1601
  // in all. None may be lost or merged, and painting must not add its own.
  EXPECT_EQ(host.invalidates, 1 + 4 * 200 * 2);
}

}  // namespace
}  // namespace gui

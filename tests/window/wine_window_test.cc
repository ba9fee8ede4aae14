// The Windows launcher's window end to end under Wine on a virtual X display:
// driven with the pointer and close requests as a player would, against nginx
// over HTTPS, and measured in screenshots against the layout the shared hub
// code gives at the same DPI. Screenshots are kept under the build tree
// (wine-window-artifacts/).
//
// Skipped unless WINE_E2E_BUILD and WINEPREFIX are set (see e2e/wine_fixture.h);
// DISPLAY then names an X display of at least 1920 x 1200 (room for the window
// at 144 DPI) that the prefix's wineserver started on. scripts/test-windows.sh
// runs it on an Xvfb of its own.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <functional>

#include "e2e/wine_fixture.h"
#include "gui/dpi.h"
#include "gui/fake_host.h"
#include "gui/palette.h"
#include "gui/window.h"
#include "support/bytes.h"
#include "window/display.h"
#include "window/every_script.h"

namespace e2e {
namespace {

using windowtest::Display;
using windowtest::IsAmber;
using windowtest::PixelAt;
using windowtest::WaitFor;
using namespace std::chrono_literals;
namespace palette = gui::palette;

std::string Artifact(const std::string& name) {
  return std::string(WINE_WINDOW_ARTIFACTS) + "/" + name;
}

bool Logged(const std::vector<std::string>& log, const std::string& prefix) {
  return std::any_of(log.begin(), log.end(), [&](const auto& l) { return l.starts_with(prefix); });
}

std::string Show(const gui::Rect& r) {
  return fmt::format("[{}, {}) x [{}, {})", r.l, r.r, r.t, r.b);
}

// Where the shared hub code puts things at `dpi` for `view`.
struct Layout {
  std::vector<gui::Rect> buttons;  // Play first
  gui::Rect bar, frame, rule;
};

Layout Expected(int dpi, const hub::HubView& view) {
  gui::FakeHost host;
  gui::FakeRenderer text;
  host.dpi = dpi;
  host.clientH = gui::px(gui::kClientHeight96, dpi);
  gui::winUI ui(host, text, "footer");
  ui.Show(view);
  ui.Handle(gui::Event{gui::Event::Kind::kPaint});
  Layout l;
  for (const auto& b : ui.buttons) l.buttons.push_back(b.r);
  const int s = gui::strokeWidth(dpi);
  const int L = gui::px(36, dpi), R = gui::px(524, dpi), H = host.clientH;
  l.bar = {L, gui::px(242, dpi), R, gui::px(242, dpi) + gui::px(8, dpi)};
  l.frame = {ui.panel.l - s, ui.panel.t - s, ui.panel.r + s, ui.panel.b + s};
  l.rule = {L, H - gui::px(36, dpi), R, H - gui::px(36, dpi) + s};
  return l;
}

// The rectangle a shape drawn over the background at about `r` covers, read
// along its middle row and column: each edge is looked for within 4 pixels
// of where `r` has it.
gui::Rect Measure(const gui::Image& img, const gui::Rect& r) {
  const int cx = (r.l + r.r) / 2, cy = (r.t + r.b) / 2;
  auto ink = [&](int x, int y) { return PixelAt(img, x, y) != palette::kBackground; };
  gui::Rect m{-1, -1, -1, -1};
  for (int x = r.l - 4; x <= r.l + 4 && m.l < 0; ++x) {
    if (ink(x, cy)) m.l = x;
  }
  for (int x = r.r + 3; x >= r.r - 5 && m.r < 0; --x) {
    if (ink(x, cy)) m.r = x + 1;
  }
  for (int y = r.t - 4; y <= r.t + 4 && m.t < 0; ++y) {
    if (ink(cx, y)) m.t = y;
  }
  for (int y = r.b + 3; y >= r.b - 5 && m.b < 0; --y) {
    if (ink(cx, y)) m.b = y + 1;
  }
  return m;
}

// Painted, with the download under way: the bar's start is filled.
bool Downloading(const gui::Image& img, const gui::Rect& bar) {
  return IsAmber(PixelAt(img, bar.l + 4, (bar.t + bar.b) / 2)) &&
         PixelAt(img, 2, (bar.t + bar.b) / 2) == palette::kBackground;
}

class WineWindow : public Wine {
 protected:
  void SetUp() override {
    Wine::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    // Wine's desktop takes its size from the display its first program
    // used, so the running wineserver's display is the one to use.
    const char* display = std::getenv("DISPLAY");
    ASSERT_TRUE(display != nullptr && *display != '\0')
        << "DISPLAY must name the X display of the prefix's wineserver";
    display_ = Display::Attach(display);
    // The cases assume 96 DPI unless they set another.
    SetDpi(96);
  }
  void TearDown() override {
    // Wine takes the DPI from the prefix, which the other tests share.
    if (dpiSet_) SetDpi(96);
  }

  void SetDpi(int dpi) {
    auto r = support::RunProcess({kWine, "reg", "add", "HKCU\\Control Panel\\Desktop", "/v",
                                  "LogPixels", "/t", "REG_DWORD", "/d", std::to_string(dpi), "/f"},
                                 {}, support::Streams::kMerged);
    ASSERT_EQ(r.status, 0) << r.output;
    dpiSet_ = true;
  }

  std::optional<support::ChildProcess> StartWindow(const std::string& cdn,
                                                   const std::vector<std::string>& game = {}) {
    std::vector<std::string> argv = {kWine, build_->launcher, "-dir", WinPath(install()), "-cdn",
                                     cdn};
    if (!game.empty()) {
      argv.push_back("--");
      argv.insert(argv.end(), game.begin(), game.end());
    }
    auto c = support::ChildProcess::Spawn(argv, tmp_ / "launcher-output.txt",
                                          Env({"DISPLAY=" + display_->name()}));
    if (!c) {
      ADD_FAILURE() << c.error().message();
      return std::nullopt;
    }
    return std::move(*c);
  }

  // The window, and a screenshot of it once `ready` holds for one.
  std::optional<gui::Image> WaitForShot(const std::string& name,
                                        const std::function<bool(const gui::Image&)>& ready,
                                        std::chrono::milliseconds timeout = 60s) {
    if (!win_) win_ = display_->FindWindow("Vantorra", 60s);
    if (!win_) return std::nullopt;
    std::optional<gui::Image> shot;
    WaitFor(
        [&] {
          shot = display_->Screenshot(*win_, Artifact(name));
          return shot && ready(*shot);
        },
        timeout);
    return shot && ready(*shot) ? shot : std::nullopt;
  }

  // A server at about 64 KB/s over the eight download connections: 3 MiB
  // take most of a minute.
  std::unique_ptr<support::Nginx> SlowServer() { return StartNginx("limit_rate 8k;"); }

  std::unique_ptr<Display> display_;
  std::optional<uint64_t> win_;
  bool dpiSet_ = false;
};

TEST_F(WineWindow, FirstStartInstallsWithoutAPressThenPlayStartsTheGameAndExitsZero) {
  Publish("1.0.0", {{"data/world.pak", support::RandomBytes(300'000, 7)}});
  auto launcher = StartWindow(Url(*nginx_), {"-windowed"});
  ASSERT_TRUE(launcher);
  hub::HubView updated;
  updated.CanPlay = true;
  const gui::Rect play = Expected(96, updated).buttons.at(0);
  // "Updated to 1.0.0": Play turns amber and no second button is offered.
  auto shot = WaitForShot("updated.png", [&](const gui::Image& img) {
    return PixelAt(img, play.l + 8, (play.t + play.b) / 2) == palette::kAccent;
  });
  ASSERT_TRUE(shot) << "Play never became enabled; see " << Artifact("updated.png") << "\n"
                    << LogText();
  EXPECT_EQ(shot->w, 560);
  EXPECT_EQ(shot->h, 600);
  EXPECT_EQ(Show(Measure(*shot, play)), Show(play));
  EXPECT_EQ(PixelAt(*shot, play.l - 24, (play.t + play.b) / 2), palette::kBackground)
      << "a second button";
  EXPECT_TRUE(Logged(Log(), "installed 1.0.0")) << LogText();
  ASSERT_TRUE(launcher->Running());

  ASSERT_TRUE(display_->Click(*win_, (play.l + play.r) / 2, (play.t + play.b) / 2));
  ASSERT_TRUE(WaitFor([&] { return !launcher->Running(); }, 60s)) << "still open after Play";
  EXPECT_EQ(launcher->Wait(), 0) << LogText();
  EXPECT_EQ(WaitForGame(), "1.0.0\t-windowed\n");
  EXPECT_TRUE(Logged(Log(), "launched " + WinPath(game("bin/vantorra.exe")) + " (pid "))
      << LogText();
}

TEST_F(WineWindow, ClosingDuringADownloadExitsOneAtOnceAndAHeadlessRunFinishesTheInstall) {
  const std::string pak = support::RandomBytes(3 << 20, 7);
  Publish("1.0.0", {{"data/world.pak", pak}});
  auto slow = SlowServer();
  ASSERT_TRUE(slow);
  auto launcher = StartWindow(Url(*slow));
  ASSERT_TRUE(launcher);
  hub::HubView busy;
  busy.Busy = true;
  const gui::Rect bar = Expected(96, busy).bar;
  auto shot =
      WaitForShot("downloading.png", [&](const gui::Image& img) { return Downloading(img, bar); });
  ASSERT_TRUE(shot) << "no progress; see " << Artifact("downloading.png") << "\n" << LogText();

  ASSERT_TRUE(display_->RequestClose(*win_));
  // Long before the download could end: the install is not there.
  ASSERT_TRUE(WaitFor([&] { return !launcher->Running(); }, 20s))
      << "the window's close waited for the download";
  EXPECT_EQ(launcher->Wait(), 1);
  EXPECT_FALSE(std::filesystem::exists(game("data/world.pak")));

  auto next = Launch({"-no-launch"});
  ASSERT_EQ(next.status, 0) << next.output;
  EXPECT_EQ(support::ReadFile(game("data/world.pak")), pak);
}

// The busy hub at each DPI: Play, the progress bar, the notes frame and the
// footer rule where the shared layout puts them, to the pixel.
TEST_F(WineWindow, AtEachDpiTheHubSitsWhereTheSharedLayoutPutsIt) {
  Publish("1.0.0", {{"data/world.pak", support::RandomBytes(3 << 20, 7)}});
  auto slow = SlowServer();
  ASSERT_TRUE(slow);
  for (int dpi : {96, 144}) {
    SCOPED_TRACE(dpi);
    SetDpi(dpi);
    win_.reset();
    auto launcher = StartWindow(Url(*slow));
    ASSERT_TRUE(launcher);
    hub::HubView busy;
    busy.Busy = true;
    const Layout want = Expected(dpi, busy);
    const std::string name = fmt::format("busy-{}dpi.png", dpi);
    auto shot =
        WaitForShot(name, [&](const gui::Image& img) { return Downloading(img, want.bar); });
    ASSERT_TRUE(shot) << "see " << Artifact(name) << "\n" << LogText();
    EXPECT_EQ(shot->w, gui::px(gui::kClientWidth96, dpi));
    EXPECT_EQ(shot->h, gui::px(gui::kClientHeight96, dpi));
    ASSERT_EQ(want.buttons.size(), 1u);
    struct Part {
      const char* name;
      gui::Rect want;
    } parts[] = {{"Play", want.buttons[0]},
                 {"progress bar", want.bar},
                 {"notes frame", want.frame},
                 {"footer rule", want.rule}};
    for (const auto& p : parts) {
      EXPECT_EQ(Show(Measure(*shot, p.want)), Show(p.want)) << p.name << "; see " << Artifact(name);
    }
    ASSERT_TRUE(display_->RequestClose(*win_));
    ASSERT_TRUE(WaitFor([&] { return !launcher->Running(); }, 20s));
    EXPECT_EQ(launcher->Wait(), 1);
  }
}

// The notes in every script, shaped, ordered and drawn with installed fonts
// where the embedded ones lack characters: Wine finds the host's fonts.
TEST_F(WineWindow, ReleaseNotesInEveryScriptDrawAsTheReviewedImage) {
  const std::string notes = tmp_ / "notes.md";
  support::WriteFile(notes, windowtest::EveryScriptNotes());
  Publish("1.0.0", {{"readme.txt", "hi"}}, {"--notes", notes, "--date", "1 \u0161vibna 2024"});
  // Away from Play, where an earlier case may have left the pointer.
  ASSERT_TRUE(display_->MoveOnScreen(0, 0));
  auto launcher = StartWindow(Url(*nginx_));
  ASSERT_TRUE(launcher);
  hub::HubView updated;
  updated.CanPlay = true;
  const gui::Rect play = Expected(96, updated).buttons.at(0);
  const std::string name = "every-script.png";
  auto shot = WaitForShot(name, [&](const gui::Image& img) {
    if (PixelAt(img, play.l + 8, (play.t + play.b) / 2) != palette::kAccent) return false;
    // The notes are in: the version on their head line.
    for (int y = 280; y < 298; ++y) {
      for (int x = 50; x < 95; ++x) {
        if ((PixelAt(img, x, y) & 0xFF) > 0xC0) return true;
      }
    }
    return false;
  });
  ASSERT_TRUE(shot) << "see " << Artifact(name) << "\n" << LogText();
  ASSERT_TRUE(display_->RequestClose(*win_));
  ASSERT_TRUE(WaitFor([&] { return !launcher->Running(); }, 20s));
  EXPECT_EQ(launcher->Wait(), 1);
  // The notes panel, left of the scroll bar. GDI draws no colour bitmaps:
  // emoji that only a colour font has are boxes here, so their line (the
  // sixth item, from y 427) is left out of the count.
  EXPECT_EQ(windowtest::CountBoxes(*shot, 22, 263, 510, 427) +
                windowtest::CountBoxes(*shot, 22, 447, 510, 547),
            1)
      << "see " << Artifact(name);
  const std::string reference = WINDOW_REFERENCE "/notes-every-script-windows.png";
  EXPECT_LT(windowtest::DifferentShare(*shot, reference, 22, 263, 538, 547), 0.002)
      << "see " << Artifact(name) << " beside " << reference;
}

}  // namespace
}  // namespace e2e

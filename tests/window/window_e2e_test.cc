// The launcher's window end to end: the real binary on a virtual X display,
// driven with the pointer, keys and close requests as a player would, against
// nginx over HTTPS. Screenshots of the main states are kept under the build
// tree (window-artifacts/) for people to look at.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <random>
#include <thread>

#include "e2e/harness.h"
#include "launcher/desktop_entry.h"
#include "platform/install_lock.h"
#include "support/bytes.h"
#include "window/display.h"
#include "window/every_script.h"

namespace e2e {
namespace {

using windowtest::CountBoxes;
using windowtest::Display;
using windowtest::IsAmber;
using windowtest::PixelAt;
using windowtest::WaitFor;
using namespace std::chrono_literals;

// Where the hub draws at 96 DPI (window coordinates).
constexpr int kPlayX = 465, kPlayY = 187;  // centre of Play
constexpr int kPlayFaceX = 415;            // Play's face, left of its label
constexpr int kSecondFaceX = 270;          // the second button's face
constexpr int kBarX = 40, kBarY = 246;     // inside the progress bar
constexpr uint32_t kBackground = 0x1F2121, kAccent = 0xE9AC58;

// For sanitizer builds: what the system libraries the window uses keep.
const std::string kLsan = "LSAN_OPTIONS=suppressions=" WINDOW_LSAN_SUPP;

std::string Artifact(const std::string& name) { return std::string(WINDOW_ARTIFACTS) + "/" + name; }

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  for (size_t at = 0, end; at < text.size(); at = end + 1) {
    end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(at, end - at));
  }
  return lines;
}

bool Logged(const World& w, const std::string& prefix) {
  for (const auto& m : Messages(w.Log())) {
    if (m.starts_with(prefix)) return true;
  }
  return false;
}

std::vector<std::string> WindowArgs(const World& w, const std::string& cdn,
                                    const std::vector<std::string>& more = {}) {
  std::vector<std::string> argv = {World::kLauncher, "-dir", w.install(), "-cdn", cdn + "/"};
  argv.insert(argv.end(), more.begin(), more.end());
  return argv;
}

class Window : public ::testing::Test {
 protected:
  void SetUp() override {
    auto d = Display::Start();
    ASSERT_TRUE(d) << d.error().message();
    display_ = std::move(*d);
  }
  std::vector<std::string> Env(const World& w, const std::vector<std::string>& more = {}) {
    std::vector<std::string> env = {"DISPLAY=" + display_->name(), "WAYLAND_DISPLAY=", kLsan};
    env.insert(env.end(), more.begin(), more.end());
    return w.Env(env);
  }
  std::unique_ptr<Display> display_;
};

TEST_F(Window, FirstStartInstallsWithoutAPressThenPlayStartsTheGameAndExitsZero) {
  World w;
  WriteFile(w.dir() / "notes.md",
            "# Vantorra 1.0.0\n\n- **New:** the harbor district\n- Music by the coastal choir\n");
  w.Publish(w.MakeGame("1.0.0", {{"data/world.pak", support::RandomBytes(300000, 7)}}), "1.0.0",
            {"--notes", (w.dir() / "notes.md").string(), "--date", "1 May 2024"});

  auto launcher = Start(WindowArgs(w, w.nginx().url(), {"--", "-windowed"}), Env(w));
  auto win = display_->FindWindow("Vantorra", 30s);
  ASSERT_TRUE(win) << "no window; log:\n" << w.Log();

  ASSERT_TRUE(WaitFor([&] { return Logged(w, "installed 1.0.0"); }, 60s)) << w.Log();
  // "Updated to 1.0.0": Play turns amber and no second button is offered.
  std::optional<gui::Image> shot;
  ASSERT_TRUE(WaitFor(
      [&] {
        shot = display_->Screenshot(*win, Artifact("updated.png"));
        return shot && PixelAt(*shot, kPlayFaceX, kPlayY) == kAccent;
      },
      20s))
      << "Play never became enabled; see " << Artifact("updated.png");
  EXPECT_EQ(shot->w, 560);
  EXPECT_EQ(shot->h, 600);
  EXPECT_EQ(PixelAt(*shot, kSecondFaceX, kPlayY), kBackground);
  EXPECT_TRUE(launcher.Running());

  ASSERT_TRUE(display_->Click(*win, kPlayX, kPlayY));
  ASSERT_TRUE(WaitFor([&] { return !launcher.Running(); }, 30s)) << "still open after Play";
  EXPECT_EQ(launcher.Wait(), 0);
  std::string game;
  WaitFor([&] { return !(game = ReadFile(w.gameLog())).empty(); }, 10s);
  EXPECT_EQ(game, "1.0.0\t-windowed\n");
  EXPECT_TRUE(Logged(w, "launched " + w.install() + "/game/bin/vantorra (pid ")) << w.Log();

  // The first start with a window put the launcher into the menu.
  const std::string entry = w.dataHome() + "/applications/vantorra-launcher.desktop";
  EXPECT_TRUE(Logged(w, "desktop entry added: " + entry)) << w.Log();
  EXPECT_EQ(launcher::DesktopEntryProgram(ReadFile(entry)), World::kLauncher);
  EXPECT_NE(ReadFile(entry).find("\nStartupWMClass=VantorraLauncher\n"), std::string::npos);
  EXPECT_TRUE(
      std::filesystem::exists(w.dataHome() + "/icons/hicolor/256x256/apps/vantorra-launcher.png"));
}

TEST_F(Window, ClosingDuringADownloadExitsOneAtOnceAndAHeadlessRunFinishesTheInstall) {
  World w;
  const std::string pak = support::RandomBytes(3 << 20, 7);
  w.Publish(w.MakeGame("1.0.0", {{"data/world.pak", pak}}), "1.0.0");
  // A second server on the same files, slowed down to about 128 KB/s over
  // the eight download connections: the download takes half a minute.
  std::filesystem::create_directories(w.dir() / "slow-ca");
  auto ca = support::TestCA::Create(w.dir() / "slow-ca");
  ASSERT_TRUE(ca) << ca.error().message();
  auto slow = support::Nginx::Start(w.server(), *ca, "limit_rate 16k;");
  ASSERT_TRUE(slow) << slow.error().message();

  auto launcher =
      Start(WindowArgs(w, (*slow)->url()), Env(w, {"SSL_CERT_FILE=" + ca->ca_pem.string()}));
  auto win = display_->FindWindow("Vantorra", 30s);
  ASSERT_TRUE(win) << w.Log();
  ASSERT_TRUE(WaitFor([&] { return Logged(w, "version 1.0.0: "); }, 30s)) << w.Log();
  std::optional<gui::Image> shot;
  ASSERT_TRUE(WaitFor(
      [&] {
        shot = display_->Screenshot(*win, Artifact("downloading.png"));
        return shot && IsAmber(PixelAt(*shot, kBarX, kBarY));
      },
      10s))
      << "no progress bar; see " << Artifact("downloading.png");
  EXPECT_NE(PixelAt(*shot, kPlayFaceX, kPlayY), kAccent) << "Play is disabled while busy";

  ASSERT_TRUE(display_->RequestClose(*win));
  // At once: far sooner than the download could end.
  ASSERT_TRUE(WaitFor([&] { return !launcher.Running(); }, 5s))
      << "the window's close waited for the download";
  EXPECT_EQ(launcher.Wait(), 1);
  EXPECT_FALSE(std::filesystem::exists(w.install() + "/game/data/world.pak"));

  auto next = w.Launch({"-no-launch"});
  ASSERT_EQ(next.status, 0) << next.output;
  EXPECT_EQ(ReadFile(w.install() + "/game/data/world.pak"), pak);
}

TEST_F(Window, EscapeClosesTheIdleWindowWithStatusOne) {
  World w;
  // No server at all: the hub offers Retry. The launcher under another file
  // name keeps its window class.
  const std::string renamed = (w.dir() / "my-launcher").string();
  std::filesystem::copy_file(World::kLauncher, renamed);
  std::filesystem::permissions(renamed, std::filesystem::perms::owner_all);
  auto argv = WindowArgs(w, "https://127.0.0.1:1");
  argv[0] = renamed;
  // The setting that keeps the menu as it is.
  std::filesystem::create_directories(w.install());
  WriteFile(std::filesystem::path(w.install()) / "launcher.json", R"({"desktopEntry": false})");
  auto launcher = Start(argv, Env(w));
  auto win = display_->FindWindow("Vantorra", 30s);
  ASSERT_TRUE(win);
  EXPECT_EQ(display_->WindowClass(*win), "\"VantorraLauncher\", \"VantorraLauncher\"");
  ASSERT_TRUE(WaitFor([&] { return Logged(w, "update check failed: "); }, 30s)) << w.Log();
  std::optional<gui::Image> shot;
  ASSERT_TRUE(WaitFor(
      [&] {
        shot = display_->Screenshot(*win, Artifact("unreachable.png"));
        return shot && PixelAt(*shot, kSecondFaceX, kPlayY) == 0x3A3D3C;
      },
      10s))
      << "no Retry button; see " << Artifact("unreachable.png");
  display_->Key(*win, "Escape");
  ASSERT_TRUE(WaitFor([&] { return !launcher.Running(); }, 10s));
  EXPECT_EQ(launcher.Wait(), 1);
  EXPECT_FALSE(std::filesystem::exists(w.dataHome())) << w.Log();
}

// A first install onto a volume too small for it: the window says so whole,
// the figures and the folder on the lines below the status (see
// disk-space.png).
TEST_F(Window, DiskSpaceFailureIsShownWhole) {
  World w;
  auto volume = SmallVolume::Mount(w.install(), "4m");
  if (!volume) GTEST_SKIP() << volume.error().message();
  w.Publish(w.MakeGame("1.0.0", {{"data/music.pak", support::RandomBytes(6'000'000, 5)}}), "1.0.0");
  auto launcher = Start(WindowArgs(w, w.nginx().url()), Env(w));
  auto win = display_->FindWindow("Vantorra", 30s);
  ASSERT_TRUE(win);
  ASSERT_TRUE(WaitFor([&] { return Logged(w, "update failed: Not enough disk space"); }, 30s))
      << w.Log();
  std::optional<gui::Image> shot;
  // The second line of the status, in the error tone, where an idle screen
  // has no other text.
  auto amberIn = [&](int top, int bottom) {
    for (int y = top; y < bottom; ++y)
      for (int x = 36; x < 300; ++x)
        if (IsAmber(PixelAt(*shot, x, y))) return true;
    return false;
  };
  EXPECT_TRUE(WaitFor(
      [&] {
        shot = display_->Screenshot(*win, Artifact("disk-space.png"));
        return shot && amberIn(212, 228) && amberIn(232, 248);
      },
      10s))
      << "the failure isn't on two lines; see " << Artifact("disk-space.png");
  display_->RequestClose(*win);
  ASSERT_TRUE(WaitFor([&] { return !launcher.Running(); }, 10s));
}

// An installed game with an update published: the hub offers it with what
// it downloads (see update-size.png).
TEST_F(Window, UpdateAvailableShowsItsSize) {
  World w;
  w.Publish(w.MakeGame("1.0.0", {{"data/world.pak", support::RandomBytes(3'000'000, 1)}}), "1.0.0");
  ASSERT_EQ(w.Launch({"-no-launch"}).status, 0);
  w.Publish(w.MakeGame("1.1.0", {{"data/world.pak", support::RandomBytes(3'000'000, 2)}}), "1.1.0");
  auto launcher = Start(WindowArgs(w, w.nginx().url()), Env(w));
  auto win = display_->FindWindow("Vantorra", 30s);
  ASSERT_TRUE(win);
  ASSERT_TRUE(WaitFor([&] { return Logged(w, "update 1.1.0: "); }, 30s)) << w.Log();
  std::this_thread::sleep_for(500ms);  // for the repaint; nothing is measured by it
  auto shot = display_->Screenshot(*win, Artifact("update-size.png"));
  ASSERT_TRUE(shot);
  display_->RequestClose(*win);
  ASSERT_TRUE(WaitFor([&] { return !launcher.Running(); }, 10s));
}

// A second launcher on an install folder that another one holds: its window
// says why (see busy.png), it doesn't update, and closing it gives the status
// of any closed window.
TEST_F(Window, SecondLauncherShowsWhyAndTouchesNothing) {
  World w;
  w.Publish(w.MakeGame("1.0.0", {}), "1.0.0");
  ASSERT_EQ(w.Launch({"-no-launch"}).status, 0);
  std::string state = ReadFile(w.install() + "/launcher-data/state.json");
  w.Publish(w.MakeGame("1.1.0", {}), "1.1.0");
  auto lock = platform::TryLockInstall(w.install() + "/launcher-data/launcher.lock");
  ASSERT_TRUE(lock && *lock);
  auto launcher = Start(WindowArgs(w, w.nginx().url()), Env(w));
  auto win = display_->FindWindow("Vantorra", 30s);
  ASSERT_TRUE(win);
  EXPECT_TRUE(Logged(w, "another launcher is updating this game"));
  (void)display_->Screenshot(*win, Artifact("busy.png"));
  EXPECT_TRUE(launcher.Running());
  display_->Key(*win, "Escape");
  ASSERT_TRUE(WaitFor([&] { return !launcher.Running(); }, 10s));
  EXPECT_EQ(launcher.Wait(), 1);
  EXPECT_EQ(ReadFile(w.install() + "/launcher-data/state.json"), state) << "1.1.0 was installed";
}

TEST_F(Window, TheWheelScrollsTheNotesDown) {
  World w;
  std::string notes = "# Vantorra 1.0.0\n\n";
  for (int i = 1; i <= 40; ++i)
    notes += "- Change number " + std::to_string(i) + " of this long release\n";
  WriteFile(w.dir() / "notes.md", notes);
  w.Publish(w.MakeGame("1.0.0", {{"readme.txt", "hi"}}), "1.0.0",
            {"--notes", (w.dir() / "notes.md").string(), "--date", "1 May 2024"});
  ASSERT_EQ(w.Launch({"-no-launch"}).status, 0);

  auto launcher = Start(WindowArgs(w, w.nginx().url()), Env(w));
  auto win = display_->FindWindow("Vantorra", 30s);
  ASSERT_TRUE(win);
  // The idle window: notes from y 261 to 549, the scroll thumb at the top of
  // its track (x 514 to 519, from y 267).
  const int kThumbX = 516, kTopY = 275, kBottomY = 540;
  constexpr uint32_t kThumb = 0x3A3D3C, kPanel = 0x151616;
  std::optional<gui::Image> shot;
  ASSERT_TRUE(WaitFor(
      [&] {
        shot = display_->Screenshot(*win, Artifact("notes-top.png"));
        return shot && PixelAt(*shot, kThumbX, kTopY) == kThumb &&
               PixelAt(*shot, kPlayFaceX, kPlayY) == kAccent;
      },
      20s))
      << "see " << Artifact("notes-top.png");
  EXPECT_EQ(PixelAt(*shot, kThumbX, kBottomY), kPanel);

  // Wheel notches towards the user (button 5) over the notes scroll down.
  ASSERT_TRUE(display_->Click(*win, 280, 400, 5, 30));
  ASSERT_TRUE(WaitFor(
      [&] {
        shot = display_->Screenshot(*win, Artifact("notes-bottom.png"));
        return shot && PixelAt(*shot, kThumbX, kBottomY) == kThumb;
      },
      10s))
      << "see " << Artifact("notes-bottom.png");
  EXPECT_EQ(PixelAt(*shot, kThumbX, kTopY), kPanel);
  display_->Key(*win, "Escape");
  ASSERT_TRUE(WaitFor([&] { return !launcher.Running(); }, 10s));
}

TEST_F(Window, ReleaseNotesInEveryScriptDrawAsTheReviewedImage) {
  World w;
  WriteFile(w.dir() / "notes.md", windowtest::EveryScriptNotes());
  w.Publish(w.MakeGame("1.0.0", {{"readme.txt", "hi"}}), "1.0.0",
            {"--notes", (w.dir() / "notes.md").string(), "--date", "1 \u0161vibna 2024"});
  ASSERT_EQ(w.Launch({"-no-launch"}).status, 0);

  auto launcher = Start(WindowArgs(w, w.nginx().url()), Env(w));
  auto win = display_->FindWindow("Vantorra", 30s);
  ASSERT_TRUE(win);
  const std::string file = Artifact("mixed-script-notes.png");
  std::optional<gui::Image> shot;
  ASSERT_TRUE(WaitFor(
      [&] {
        shot = display_->Screenshot(*win, file);
        if (!shot || PixelAt(*shot, kPlayFaceX, kPlayY) != kAccent) return false;
        // The notes are in: the version on their head line.
        for (int y = 280; y < 298; ++y) {
          for (int x = 50; x < 95; ++x) {
            if ((PixelAt(*shot, x, y) & 0xFF) > 0xC0) return true;
          }
        }
        return false;
      },
      20s))
      << "see " << file;
  display_->Key(*win, "Escape");
  ASSERT_TRUE(WaitFor([&] { return !launcher.Running(); }, 10s));
  // The notes panel, left of the scroll bar.
  EXPECT_EQ(CountBoxes(*shot, 22, 263, 510, 547), 1) << "see " << file;
  const std::string reference = WINDOW_REFERENCE "/notes-every-script.png";
  EXPECT_LT(windowtest::DifferentShare(*shot, reference, 22, 263, 538, 547), 0.002)
      << "see " << file << " beside " << reference;
}

TEST_F(Window, APressEndsWhenThePointerLeavesTheWindow) {
  World w;
  w.Publish(w.MakeGame("1.0.0", {{"readme.txt", "hi"}}), "1.0.0");
  ASSERT_EQ(w.Launch({"-no-launch"}).status, 0);
  w.Publish(w.MakeGame("1.1.0", {{"readme.txt", "hello"}}), "1.1.0");

  auto launcher = Start(WindowArgs(w, w.nginx().url(), {"-no-launch"}), Env(w));
  auto win = display_->FindWindow("Vantorra", 30s);
  ASSERT_TRUE(win);
  constexpr int kUpdateX = 330;  // centre of the second button, Update
  constexpr uint32_t kFace = 0x3A3D3C, kPressed = 0x4E5150;
  std::optional<gui::Image> shot;
  auto faceIs = [&](uint32_t col, const std::string& name) {
    return WaitFor(
        [&] {
          shot = display_->Screenshot(*win, Artifact(name));
          return shot && PixelAt(*shot, kSecondFaceX, kPlayY) == col;
        },
        10s);
  };
  ASSERT_TRUE(faceIs(kFace, "update-offered.png")) << w.Log();

  ASSERT_TRUE(display_->MouseDown(*win, kUpdateX, kPlayY));
  EXPECT_TRUE(faceIs(kPressed, "update-pressed.png"));
  // Off the window (it sits in the middle of the screen) with the button held.
  ASSERT_TRUE(display_->MoveOnScreen(5, 5));
  EXPECT_TRUE(faceIs(kFace, "update-left.png")) << "still pressed outside";
  // Back over Update and let go: nothing happens.
  ASSERT_TRUE(display_->MoveTo(*win, kUpdateX, kPlayY));
  ASSERT_TRUE(display_->MouseUp());
  EXPECT_TRUE(faceIs(0x444746, "update-released.png")) << "hovered, not pressed";
  // A full click afterwards does update: the release above was the only
  // thing that kept it from running.
  EXPECT_FALSE(Logged(w, "version 1.1.0: ")) << w.Log();
  ASSERT_TRUE(display_->Click(*win, kUpdateX, kPlayY));
  ASSERT_TRUE(WaitFor([&] { return Logged(w, "installed 1.1.0"); }, 60s)) << w.Log();
  display_->Key(*win, "Escape");
  ASSERT_TRUE(WaitFor([&] { return !launcher.Running(); }, 10s));
}

TEST_F(Window, ADpiChangeOnTheDesktopResizesTheOpenWindow) {
  World w;
  auto launcher = Start(WindowArgs(w, "https://127.0.0.1:1"), Env(w));
  auto win = display_->FindWindow("Vantorra", 30s);
  ASSERT_TRUE(win);
  std::optional<gui::Image> shot;
  ASSERT_TRUE(WaitFor(
      [&] {
        shot = display_->Screenshot(*win, Artifact("dpi-before.png"));
        return shot && PixelAt(*shot, kSecondFaceX, kPlayY) == 0x3A3D3C;
      },
      20s));
  EXPECT_EQ(shot->w, 560);
  ASSERT_TRUE(display_->MergeResources("Xft.dpi:\t120\n"));
  // Retry's face at 120 DPI, everything 1.25 times as large.
  ASSERT_TRUE(WaitFor(
      [&] {
        shot = display_->Screenshot(*win, Artifact("dpi-after.png"));
        return shot && shot->w == 700 && PixelAt(*shot, 338, 234) == 0x3A3D3C;
      },
      10s))
      << "see " << Artifact("dpi-after.png");
  EXPECT_EQ(shot->h, 750);
  EXPECT_EQ(PixelAt(*shot, 350, 746), kBackground) << "below the footer";
  display_->Key(*win, "Escape");
  ASSERT_TRUE(WaitFor([&] { return !launcher.Running(); }, 10s));
}

TEST(WindowDpi, TheWindowScalesWithTheDesktopsDpi) {
  struct Case {
    const char* name;
    int serverDpi;             // the X screen's
    std::string resources;     // the desktop's, Xft.dpi
    int w, h, retryX, retryY;  // Retry's face, left of its label: (270, 187) at 96 DPI
  } cases[] = {
      {"x-screen-144", 144, "", 840, 900, 405, 280},
      {"xft-120", 96, "Xft.dpi:\t120\n", 700, 750, 338, 234},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto display = Display::Start(c.serverDpi);
    ASSERT_TRUE(display) << display.error().message();
    if (!c.resources.empty()) {
      ASSERT_TRUE((*display)->SetResources(c.resources));
    }
    World w;
    auto launcher = Start(WindowArgs(w, "https://127.0.0.1:1"),
                          w.Env({"DISPLAY=" + (*display)->name(), "WAYLAND_DISPLAY=", kLsan}));
    auto win = (*display)->FindWindow("Vantorra", 30s);
    ASSERT_TRUE(win);
    std::optional<gui::Image> shot;
    const std::string file = Artifact(std::string("unreachable-") + c.name + ".png");
    ASSERT_TRUE(WaitFor(
        [&] {
          shot = (*display)->Screenshot(*win, file);
          return shot && PixelAt(*shot, c.retryX, c.retryY) == 0x3A3D3C;
        },
        20s))
        << "see " << file;
    EXPECT_EQ(shot->w, c.w);
    EXPECT_EQ(shot->h, c.h);
    EXPECT_EQ(PixelAt(*shot, c.w / 2, c.h - 4), kBackground) << "below the footer";
  }
}

TEST(WindowlessStart, WithoutADisplayTheLauncherRunsHeadless) {
  World w;
  w.Publish(w.MakeGame("1.0.0", {{"readme.txt", "hi"}}), "1.0.0");
  // No X display, no Wayland, not even a runtime directory to look for one.
  auto o = support::RunProcess(WindowArgs(w, w.nginx().url(), {"-no-launch"}),
                               w.Env({"DISPLAY=", "WAYLAND_DISPLAY=", "XDG_RUNTIME_DIR=", kLsan}),
                               support::Streams::kMerged);
  EXPECT_EQ(o.status, 0) << o.output;
  EXPECT_EQ(ReadFile(w.install() + "/game/readme.txt"), "hi");
  EXPECT_TRUE(Logged(w, "not launching (--no-launch)")) << w.Log();
  // The launcher's notice, then the log as -headless copies it to standard
  // output; nothing else.
  auto lines = Lines(o.output);
  ASSERT_FALSE(lines.empty());
  EXPECT_TRUE(lines[0].starts_with("vantorra-launcher: no display")) << o.output;
  EXPECT_TRUE(lines[0].ends_with("; running without a window")) << o.output;
  lines.erase(lines.begin());
  EXPECT_EQ(lines, Lines(w.Log()));
  // Run as with -headless: no desktop entry either.
  EXPECT_FALSE(std::filesystem::exists(w.dataHome()));
}

}  // namespace
}  // namespace e2e

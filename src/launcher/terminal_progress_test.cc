// The progress line on a terminal: rewritten in place, at a few redraws a
// second, wiped before log lines and at the end; the console UI beneath
// gets every report as before.
#include "launcher/terminal_progress.h"

#include <gtest/gtest.h>

#include <vector>

#include "support/recording_ui.h"

namespace launcher {
namespace {

struct Term {
  support::RecordingUI inner;
  std::string out;
  TerminalProgress::Clock::time_point now{};
  TerminalProgress ui{inner, [this](std::string_view s) { out += s; }, 40, [this] { return now; }};
  void tick(int ms) { now += std::chrono::milliseconds(ms); }
};

TEST(TerminalProgress, LineIsRewrittenInPlaceAndWipedAtTheEnd) {
  Term t;
  t.ui.Status("Downloading...");
  EXPECT_EQ(t.out, "");  // a status alone is the log's
  t.ui.Progress(1, 4);
  EXPECT_EQ(t.out, "\rDownloading...  25%");
  // Reports come per chunk: within a tenth of a second only the last counts.
  t.ui.Progress(2, 4);
  t.ui.Detail("2.0 of 4.0 MB");
  EXPECT_EQ(t.out, "\rDownloading...  25%");
  t.tick(100);
  t.ui.Detail("2.0 of 4.0 MB  \u00b7  1.0 MB/s");
  // Cut to the terminal's width less one column, so that it never wraps.
  EXPECT_EQ(t.out, "\rDownloading...  25%\rDownloading...  50%  2.0 of 4.0 MB  \u00b7  ");
  // A finished step is drawn at once.
  t.out.clear();
  t.ui.Detail("");
  t.ui.Progress(4, 4);
  // A shorter line blanks what the longer one left.
  EXPECT_EQ(t.out, "\rDownloading...  100%" + std::string(19, ' ') + "\rDownloading...  100%");
  t.out.clear();
  t.ui.Clear();
  EXPECT_EQ(t.out, "\r" + std::string(20, ' ') + "\r");
  t.out.clear();
  t.ui.Clear();  // nothing shown: nothing written
  EXPECT_EQ(t.out, "");
}

TEST(TerminalProgress, LogLinesGoOnACleanLineAndReportsPassThrough) {
  Term t;
  t.ui.Status("Installing...");
  t.ui.Progress(1, 2);
  t.out.clear();
  t.ui.Status("Starting Vantorra...");
  EXPECT_EQ(t.out, "\r" + std::string(18, ' ') + "\r");
  t.ui.Progress(1, 2);
  t.out.clear();
  EXPECT_FALSE(t.ui.Ask("Vantorra", "Couldn't start the game", false));
  EXPECT_EQ(t.out, "\r" + std::string(25, ' ') + "\r");
  EXPECT_EQ(t.inner.statuses, (std::vector<std::string>{"Installing...", "Starting Vantorra..."}));
  EXPECT_EQ(t.inner.progress.size(), 2u);
  EXPECT_EQ(t.inner.asked, (std::vector<std::string>{"Vantorra: Couldn't start the game"}));
}

}  // namespace
}  // namespace launcher

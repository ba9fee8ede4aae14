/*
 * Runs ConsoleUI on a real log file in a temporary folder and checks the text that ends up in it.
 */
#include "launcher/console_ui.h"

#include <gtest/gtest.h>

#include "base/log.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace launcher {
namespace {

std::string LogOf(const std::function<void(ConsoleUI&)>& body) {
  support::TempDir dir;
  std::string path = dir / "launcher.log";
  {
    base::Logger log(base::OpenAppend(path), false);
    ConsoleUI ui(log);
    body(ui);
  }
  // Read once the inner scope has destroyed the logger, while dir still exists.
  return support::ReadFile(path);
}

TEST(ConsoleUI, AskFlattensToOneLineAndSaysNo) {
  bool answer = true;
  std::string log = LogOf([&](ConsoleUI& ui) {
    answer = ui.Ask("Vantorra", "Couldn't install the game:\n\nboom", true);
  });
  EXPECT_FALSE(answer);
  ASSERT_GE(log.size(), 20u);
  // "YYYY/MM/DD HH:MM:SS " then the message, one line.
  EXPECT_EQ(log[4], '/');
  EXPECT_EQ(log[13], ':');
  // Both line feeds became spaces, hence the two before "boom".
  EXPECT_EQ(log.substr(20), "Vantorra: Couldn't install the game:  boom\n");
}

TEST(ConsoleUI, WarnLooksLikeStatusAndDetailProgressWriteNothing) {
  std::string log = LogOf([](ConsoleUI& ui) {
    ui.Status("a");
    for (int i = 0; i < 100; ++i) {
      ui.Detail("x");
      ui.Progress(i, 0);
    }
    ui.Warn("a");
  });
  // A line is a 20-byte stamp, one letter and a line feed, so the second letter sits at 22 + 20 =
  // 42.
  ASSERT_EQ(log.size(), 2 * 22u);
  EXPECT_EQ(log.substr(20, 2), "a\n");
  EXPECT_EQ(log.substr(42, 2), "a\n");
}

}  // namespace
}  // namespace launcher

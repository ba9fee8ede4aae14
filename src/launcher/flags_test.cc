/*
 * Feeds ParseFlags tables of argument lists and checks the result: where flags end and game
 * arguments begin, how a text flag gets its value, and what help or an error returns.
 */
#include "launcher/flags.h"

#include <gtest/gtest.h>

namespace launcher {
namespace {

TEST(Flags, GameArgumentsStartAtTheFirstNonFlagOrAfterDashDash) {
  struct Case {
    std::vector<std::string> args;
    bool verify;
    std::vector<std::string> game;
  } cases[] = {
      {{"-headless", "-verify", "--", "-windowed", "1"}, true, {"-windowed", "1"}},
      {{"-headless", "play", "-verify"}, false, {"play", "-verify"}},
      {{"--verify=false", "x y"}, false, {"x y"}},
      {{"-verify=true"}, true, {}},
      {{"-", "a"}, false, {"-", "a"}},
  };
  // A "--" is dropped, but a lone "-" is already a game argument. In the second case -verify comes
  // after "play", so it is passed on and verify stays false.
  for (const auto& c : cases) {
    auto r = ParseFlags(c.args, "launcher");
    ASSERT_TRUE(r.flags) << r.output;
    EXPECT_EQ(r.flags->verify, c.verify);
    EXPECT_EQ(r.flags->gameArgs, c.game);
  }
}

TEST(Flags, TextFlagsTakeEqualsOrNextArgument) {
  auto r = ParseFlags({"-cdn", "https://a.example/", "--channel=beta", "-dir=", "-no-launch"}, "l");
  ASSERT_TRUE(r.flags);
  EXPECT_EQ(r.flags->cdn, "https://a.example/");
  EXPECT_EQ(r.flags->channel, "beta");
  EXPECT_EQ(r.flags->dir, "");
  // "-dir=" takes the empty text as its value, so -no-launch after it is still read as a flag.
  EXPECT_TRUE(r.flags->noLaunch);
  EXPECT_FALSE(r.flags->headless);
}

TEST(Flags, HelpAndErrors) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string inOutput;
  } cases[] = {
      {{"-h"}, 0, "re-hash every game file and repair what's damaged"},
      {{"--help"}, 0, "update server base URL (overrides the built-in one)"},
      {{"-bogus"}, 2, "-bogus"},
      {{"-cdn"}, 2, "-cdn"},
      {{"-verify=maybe"}, 2, "maybe"},
      {{"---x"}, 2, "---x"},
  };
  for (const auto& c : cases) {
    auto r = ParseFlags(c.args, "l");
    EXPECT_FALSE(r.flags);
    EXPECT_EQ(r.exitStatus, c.status) << c.args[0];
    EXPECT_NE(r.output.find(c.inOutput), std::string::npos) << r.output;
    // No case passes -headless, so finding it shows that the flag list is printed after errors
    // too.
    EXPECT_NE(r.output.find("-headless"), std::string::npos);
  }
}

}  // namespace
}  // namespace launcher

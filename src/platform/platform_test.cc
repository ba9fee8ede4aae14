/*
 * Checks the command-line quoting, the lookup of the program's own path and the install lock. The
 * quoting test compares text alone, while the other two work on the real file system. The lock
 * test makes its file in the system's temporary folder, takes and drops the lock there, and
 * removes the file at the end.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "base/fs.h"
#include "platform/command_line.h"
#include "platform/install_lock.h"
#include "platform/process.h"

namespace platform {
namespace {

TEST(CommandLine, QuotesOnlyWhatTheParserWouldSplitOrEat) {
  struct Case {
    std::string arg, want;
  } cases[] = {
      {"plain", "plain"},
      {"", "\"\""},
      {"two words", "\"two words\""},
      {"tab\there", "\"tab\there\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"C:\\dir\\", "C:\\dir\\"},              // bare: backslashes stay single
      {"C:\\my dir\\", "\"C:\\my dir\\\\\""},  // before the closing quote: doubled
      {"a\\\\\"b", "\"a\\\\\\\\\\\"b\""},      // two before a quote: four and one
      {"back\\slash x", "\"back\\slash x\""},  // not before a quote: single
      {"-mode=fast", "-mode=fast"},
  };
  for (const auto& c : cases) {
    // The program name here needs no quotes, so a mismatch can only come from how the one argument
    // was quoted.
    EXPECT_EQ(JoinCommandLine("game.exe", {c.arg}), "game.exe " + c.want) << c.arg;
  }
  EXPECT_EQ(JoinCommandLine("C:\\Games\\My Game\\game.exe", {"-a", "b c"}),
            "\"C:\\Games\\My Game\\game.exe\" -a \"b c\"");
  EXPECT_EQ(JoinCommandLine("game.exe", {}), "game.exe");
}

TEST(Process, ExecutablePathNamesThisProgram) {
  auto self = ExecutablePath();
  ASSERT_TRUE(self) << self.error().message();
  EXPECT_NE(self->find("platform_test"), std::string::npos) << *self;
  auto fi = base::RealFS().Stat(*self);
  ASSERT_TRUE(fi) << fi.error().message();
  EXPECT_EQ(fi->type, base::FileType::kRegular);
}

// One holder at a time, also within one process; free again once dropped.
TEST(InstallLock, SecondTakerIsRefusedUntilTheFirstLets) {
  // generic_u8string returns char8_t text, which doesn't convert to std::string, so it is copied
  // unit by unit and stays UTF-8.
  auto u8 = (std::filesystem::temp_directory_path() / "platform-test.lock").generic_u8string();
  std::string path(u8.begin(), u8.end());
  auto first = TryLockInstall(path);
  ASSERT_TRUE(first) << first.error().message();
  ASSERT_NE(*first, nullptr);
  auto second = TryLockInstall(path);
  // A lock already held is a successful result carrying null; an error is kept for a lock that
  // couldn't be tried, as with `bad` below.
  ASSERT_TRUE(second) << second.error().message();
  EXPECT_EQ(*second, nullptr);
  first->reset();
  auto third = TryLockInstall(path);
  ASSERT_TRUE(third) << third.error().message();
  EXPECT_NE(*third, nullptr);
  third->reset();
  EXPECT_TRUE(base::RealFS().Remove(path));
  auto bad = TryLockInstall(path + "/no/such/folder/lock");
  EXPECT_FALSE(bad);
}

}  // namespace
}  // namespace platform

/*
 * Runs a copy of the sample game three times in one temporary folder, twice with a version file
 * and once without, checking exit status, output and the shared log.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "support/files.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace publish {
namespace {

namespace fs = std::filesystem;

// The game is run from its own folder copy, as an install would hold it.
TEST(SampleGame, ReportsVersionAndArguments) {
  support::TempDir t;
  support::WriteFile(t / "game/bin/version.txt", "1.1.0\n");
  // A symlink would not do: the game resolves /proc/self/exe and looks for version.txt beside the
  // real binary.
  fs::copy_file(SAMPLE_GAME_BINARY, t / "game/bin/vantorra");
  fs::permissions(t / "game/bin/vantorra", fs::perms::owner_all);
  // The empty last argument must still count: it prints as "argument 3: " and leaves a tab before
  // the log's newline.
  const std::vector<std::string> args = {t / "game/bin/vantorra", "-windowed", "two words", ""};
  const std::string log = "SAMPLE_GAME_LOG=" + t / "runs.log";

  auto r = support::RunProcess(args, {log});
  EXPECT_EQ(r.status, 0) << r.errors;
  EXPECT_EQ(
      r.output,
      "Vantorra sample game 1.1.0\nargument 1: -windowed\nargument 2: two words\nargument 3: \n");
  r = support::RunProcess({t / "game/bin/vantorra"}, {log});
  EXPECT_EQ(r.status, 0) << r.errors;
  EXPECT_EQ(support::ReadFile(t / "runs.log"), "1.1.0\t-windowed\ttwo words\t\n1.1.0\n");

  fs::remove(t / "game/bin/version.txt");
  r = support::RunProcess({t / "game/bin/vantorra"}, {log});
  EXPECT_EQ(r.status, 1);
  // The wording is strerror's for ENOENT, left in errno by the failed open.
  EXPECT_NE(r.errors.find("version.txt: No such file"), std::string::npos) << r.errors;
}

}  // namespace
}  // namespace publish

// The journal of what moved out of the new version's way: written before
// anything moves, read back by the next run, which puts back what it can.
#include "update/aside.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "fixtures/fault_fs.h"
#include "support/files.h"
#include "support/temp_dir.h"
#include "update/updater.h"

namespace update {
namespace {

class AsideTest : public ::testing::Test {
 protected:
  std::string Game(const std::string& rel = "") const {
    return rel.empty() ? dir_ / "game" : dir_ / ("game/" + rel);
  }
  std::string Journal() const { return dir_ / "moved-aside.json"; }
  Aside New() { return Aside(fs_, Game(), Journal()); }

  support::TempDir dir_;
  fixtures::FaultFS fs_;
};

auto Free = [](const std::string&) { return false; };

// A move is in the journal before it happens, the journal is in the format
// the next run reads, and a failed move leaves neither a journal nor a move.
TEST_F(AsideTest, JournalIsWrittenBeforeTheMoveAndDroppedWhenItFails) {
  support::WriteFile(Game("data/x"), "old file");
  support::WriteFile(Game("data/y"), "old file");
  Aside aside = New();
  std::optional<std::string> journalAtRename;
  fs_.hook = [&](const std::string& op, const std::string& p) -> std::optional<base::Error> {
    if (op != "rename" || !p.starts_with(Game())) return std::nullopt;
    journalAtRename = support::ReadFile(Journal());
    if (p == Game("data/y.shold")) return base::Error("rename: permission denied");
    return std::nullopt;
  };
  ASSERT_TRUE(aside.Move("data/x", Free));
  EXPECT_EQ(journalAtRename, "{\n \"data/x.shold\": \"data/x\"\n}");
  EXPECT_EQ(aside.Where("data/x"), Game("data/x.shold"));
  EXPECT_EQ(aside.WhereFull(Game("data/x")), Game("data/x.shold"));

  EXPECT_FALSE(aside.Move("data/y", Free));
  fs_.hook = nullptr;
  EXPECT_EQ(support::ReadFile(Journal()), "{\n \"data/x.shold\": \"data/x\"\n}");
  EXPECT_EQ(aside.Where("data/y"), Game("data/y"));
  EXPECT_TRUE(support::Exists(Game("data/y")));

  // A name another file claims is skipped.
  support::WriteFile(Game("z"), "old");
  ASSERT_TRUE(aside.Move("z", [](const std::string& n) { return n == "z.shold"; }));
  EXPECT_TRUE(support::Exists(Game("z.shold2")));
}

// The next run puts back what was moved and whose place is free, keeps aside
// what was replaced meanwhile, and ignores entries that lead out of the game
// folder or name nothing.
TEST_F(AsideTest, RecoverPutsBackWhatItCanAndKeepsTheRest) {
  support::WriteFile(Game("a.shold/inside"), "was folder a");
  support::WriteFile(Game("b.shold"), "old b");
  support::WriteFile(Game("b"), "new b");
  support::WriteFile(dir_ / "outside", "not the game's");
  support::WriteFile(Journal(), R"({"a.shold": "a", "b.shold": "b", "../outside": "c",
                                    "gone.shold": "gone"})");
  Aside aside = New();
  aside.Recover();
  EXPECT_EQ(support::ReadFile(Game("a/inside")), "was folder a");
  EXPECT_EQ(support::ReadFile(Game("b")), "new b");
  EXPECT_EQ(aside.Where("b"), Game("b.shold"));
  EXPECT_EQ(aside.Where("b/sub"), Game("b.shold/sub"));
  EXPECT_EQ(aside.Where("a"), Game("a"));
  EXPECT_TRUE(support::Exists(dir_ / "outside"));
  EXPECT_EQ(support::ReadFile(Journal()), "{\n \"b.shold\": \"b\"\n}");

  // Once the run is done with it, an entry the delete step left goes; the
  // journal goes with the last.
  aside.Finish(QuietLogger(), [](const std::string&) { return false; });
  EXPECT_FALSE(support::Exists(Journal()));
  EXPECT_TRUE(support::Exists(Game("b.shold")));  // never the game's: kept
}

}  // namespace
}  // namespace update

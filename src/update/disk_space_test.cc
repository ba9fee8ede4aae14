// The room an update takes on disk: the check before the download, and a
// disk that fills up while the run writes.
#include "update/disk_space.h"

#include <gtest/gtest.h>

#include <set>

#include "update/engine_test.h"

namespace update {
namespace {

TEST(DiskSpace, SpaceText) {
  struct Case {
    int64_t bytes;
    const char* text;
  } cases[] = {{0, "0.0 MB"},
               {12'600'000, "12.6 MB"},
               {999'949'999, "999.9 MB"},
               {1'000'000'000, "1.0 GB"},
               {1'400'000'000, "1.4 GB"},
               {26'700'000'000, "26.7 GB"}};
  for (const auto& c : cases) EXPECT_EQ(spaceText(c.bytes), c.text) << c.bytes;
  EXPECT_EQ(NoSpaceError(1'400'000'000, "/games/vantorra", 800'000'000).message(),
            "Not enough disk space: the update needs 1.4 GB free in /games/vantorra, "
            "0.8 GB are free");
}

// What a fresh install of `files` (chunks of 4096 bytes) writes, in whole blocks.
int64_t FreshInstallNeeds(const std::vector<DistFile>& files, const std::string& skipChunk = {}) {
  auto blocks = [](int64_t n) { return (n + 4095) / 4096 * 4096; };
  std::set<std::string> chunks;
  int64_t need = 0;
  for (const auto& f : files) {
    need += blocks(static_cast<int64_t>(f.content.size()));
    for (size_t at = 0; at < f.content.size(); at += 4096) {
      std::string c = f.content.substr(at, 4096);
      if (c != skipChunk && chunks.insert(manifest::SHA256Hex(c)).second)
        need += blocks(static_cast<int64_t>(c.size()));
    }
  }
  return need;
}

TEST_F(Engine, TooLittleFreeSpaceFailsBeforeAnythingIsDownloaded) {
  const auto files = V1();
  fixtures::Publish(server_, "1.0.0", files, "bin/game");
  const int64_t need = FreshInstallNeeds(files);
  fs_.freeBytes = need - 1;
  auto u = New();
  auto s = Update(*u);
  ASSERT_FALSE(s);
  EXPECT_TRUE(s.error().Is(base::ErrorKind::kNoSpace));
  EXPECT_EQ(s.error().message(), NoSpaceError(need, root_, need - 1).message());
  EXPECT_EQ(client_->CountPrefix("chunks/"), 0);
  EXPECT_FALSE(support::Exists(root_ + "/game/bin/game.shnew"));
  EXPECT_NE(Log().find("to download"), std::string::npos) << Log();

  // A chunk an earlier run staged is already on the disk: it no longer counts.
  const std::string first = files[1].content.substr(0, 4096);
  support::WriteFile(root_ + "/launcher-data/staging/" + manifest::SHA256Hex(first), first);
  fs_.freeBytes = FreshInstallNeeds(files, first);
  ASSERT_TRUE(Update(*New()));
  ExpectInstalled(files);
}

TEST_F(Engine, DiskThatFillsDuringTheRebuildFailsWithTheSameSentence) {
  const auto files = V1();
  fixtures::Publish(server_, "1.0.0", files, "bin/game");
  fs_.hook = [](const std::string& op, const std::string& p) -> std::optional<base::Error> {
    if (op == "write" && p.ends_with("Main.pak.shnew"))
      return base::Error("write " + p + ": No space left on device", base::ErrorKind::kNoSpace);
    return std::nullopt;
  };
  fs_.freeBytes = 1'000'000'000'000;  // the check passes: another program fills the disk later
  auto s = Update(*New());
  ASSERT_FALSE(s);
  EXPECT_TRUE(s.error().Is(base::ErrorKind::kNoSpace));
  EXPECT_TRUE(s.error().message().starts_with("Not enough disk space: the update needs "))
      << s.error().message();
  EXPECT_EQ(s.error().message().find(".shnew"), std::string::npos) << s.error().message();
  // The raw cause is kept for the log; the staged chunks stay as progress.
  EXPECT_NE(Log().find("disk full: data/Main.pak: write "), std::string::npos) << Log();
  EXPECT_FALSE(Names(root_ + "/launcher-data/staging").empty());
  EXPECT_FALSE(support::Exists(root_ + "/game/data/Main.pak.shnew"));
}

}  // namespace
}  // namespace update

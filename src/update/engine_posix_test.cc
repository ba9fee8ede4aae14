// The update engine meeting what only POSIX systems put in a game folder:
// symbolic links made by the player and named pipes.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

#include "update/engine_test.h"

namespace update {
namespace {

// A data folder the player moved to another disk and replaced by a link.
TEST_F(Engine, LinkedFolderIsUpdatedThroughAndKept) {
  std::vector<DistFile> v1 = {{"bin/game", RandomBytes(3000, 1)},
                              {"data/a.bin", RandomBytes(8000, 2)},
                              {"data/sub/b.bin", "b"}};
  fixtures::Publish(server_, "1.0.0", v1, "bin/game");
  ASSERT_TRUE(Update(*New()));
  std::string elsewhere = dir_ + "/other-disk/data";
  ASSERT_TRUE(base::RealFS().MkdirAll(dir_ + "/other-disk", 0755));
  ASSERT_EQ(::rename((root_ + "/game/data").c_str(), elsewhere.c_str()), 0);
  ASSERT_EQ(::symlink(elsewhere.c_str(), (root_ + "/game/data").c_str()), 0);
  support::WriteFile(elsewhere + "/shot.png", "mine");
  // A linked file is replaced by the rebuilt one; what it pointed to stays.
  std::string linkedFile = dir_ + "/other-disk/game";
  ASSERT_EQ(::rename((root_ + "/game/bin/game").c_str(), linkedFile.c_str()), 0);
  ASSERT_EQ(::symlink(linkedFile.c_str(), (root_ + "/game/bin/game").c_str()), 0);

  std::vector<DistFile> v2 = {{"bin/game", RandomBytes(3000, 7)},
                              {"data/a.bin", RandomBytes(8000, 9)}};
  fixtures::Publish(server_, "2.0.0", v2, "bin/game");
  auto u = New();
  ASSERT_TRUE(Update(*u));
  struct stat st {};
  ASSERT_EQ(::lstat((root_ + "/game/data").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link was replaced or removed";
  EXPECT_EQ(ReadFile(elsewhere + "/a.bin"), v2[1].content);
  EXPECT_EQ(ReadFile(elsewhere + "/shot.png"), "mine");
  EXPECT_FALSE(support::Exists(elsewhere + "/sub"));
  EXPECT_EQ(u->stats.FilesDeleted, 1);
  ASSERT_EQ(::lstat((root_ + "/game/bin/game").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(ReadFile(root_ + "/game/bin/game"), v2[0].content);
  EXPECT_EQ(ReadFile(linkedFile), v1[0].content);
}

// Only regular files are read: a named pipe at a game file's name would
// never deliver an end of file.
TEST_F(Engine, NamedPipesInTheGameFolderAreReplacedNotRead) {
  auto v1 = V1();
  fixtures::Publish(server_, "1.0.0", v1, "bin/game");
  ASSERT_TRUE(Update(*New()));
  for (const char* name : {"/game/empty.txt", "/game/data/Main.pak"}) {
    std::string p = root_ + name;
    ASSERT_EQ(::unlink(p.c_str()), 0);
    ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0);
  }
  auto u = New();
  ASSERT_TRUE(Update(*u));
  ExpectInstalled(v1);
  EXPECT_EQ(u->stats.FilesRebuilt, 2);
  struct stat st {};
  ASSERT_EQ(::stat((root_ + "/game/empty.txt").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
}

// Links left at the names the engine writes its temporary files under must
// never carry the new bytes elsewhere: each temporary file is made afresh.
TEST_F(Engine, LinksAtTemporaryNamesAreReplacedNotWrittenThrough) {
  std::vector<DistFile> v1 = {{"bin/game", RandomBytes(3000, 1)}, {"data/a.bin", "one"}};
  fixtures::Publish(server_, "1.0.0", v1, "bin/game");
  ASSERT_TRUE(Update(*New()));
  std::vector<DistFile> v2 = {{"bin/game", RandomBytes(3000, 1)}, {"data/a.bin", "two"}};
  fixtures::Publish(server_, "2.0.0", v2, "bin/game");
  const std::string outside = dir_ + "/outside";
  ASSERT_TRUE(base::RealFS().MkdirAll(outside, 0755));
  for (const char* name : {"/game/data/a.bin.shnew", "/launcher-data/state.json.part",
                           "/launcher-data/manifest.json.part"}) {
    std::string target = outside + "/" + std::string(std::strrchr(name, '/') + 1);
    support::WriteFile(target, "precious");
    ASSERT_EQ(::symlink(target.c_str(), (root_ + name).c_str()), 0) << name;
  }
  auto s = Update(*New());
  ASSERT_TRUE(s) << s.error().message();
  ExpectInstalled(v2);
  for (const auto& e : std::filesystem::directory_iterator(outside))
    EXPECT_EQ(ReadFile(e.path().string()), "precious") << e.path() << " was written through";
  struct stat st {};
  ASSERT_EQ(::lstat((root_ + "/game/data/a.bin").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode)) << "a.bin became a link";
  EXPECT_EQ(New()->LoadState().Version, "2.0.0");
}

// A name of 255 bytes is as long as the disk allows: its temporary and
// moved-aside names are shortened, in the same folder. One byte more stays
// a clear failure of that file.
TEST_F(Engine, LongestFileNamesInstallAndMoveAside) {
  const std::string longName = std::string(250, 'n') + ".pack";  // 255 bytes
  std::vector<DistFile> v1 = {{"bin/game", RandomBytes(3000, 1)},
                              {"data/" + longName, RandomBytes(9000, 2)},
                              {"swap/" + longName + "/inner.bin", "inner"}};
  fixtures::Publish(server_, "1.0.0", v1, "bin/game");
  auto s = Update(*New());
  ASSERT_TRUE(s) << s.error().message();
  ExpectInstalled(v1);
  // The folder of that name becomes a file: it moves aside under a short name.
  std::vector<DistFile> v2 = {{"bin/game", RandomBytes(3000, 1)},
                              {"data/" + longName, RandomBytes(9000, 3)},
                              {"swap/" + longName, "now a file"}};
  fixtures::Publish(server_, "2.0.0", v2, "bin/game");
  s = Update(*New());
  ASSERT_TRUE(s) << s.error().message();
  ExpectInstalled(v2);
  EXPECT_EQ(Names(root_ + "/game/data"), std::set<std::string>{longName});
  EXPECT_EQ(Names(root_ + "/game/swap"), std::set<std::string>{longName});

  std::vector<DistFile> v3 = v2;
  v3.push_back({"data/" + longName + "x", "too long"});
  fixtures::Publish(server_, "3.0.0", v3, "bin/game");
  s = Update(*New());
  ASSERT_FALSE(s);
  EXPECT_NE(s.error().message().find("File name too long"), std::string::npos)
      << s.error().message();
  ExpectInstalled(v2);
}

}  // namespace
}  // namespace update

// The update engine meeting what Windows does to a game folder: files the
// running game holds open, and files marked read-only.
#include <gtest/gtest.h>
#include <windows.h>

#include "base/wide_path.h"
#include "update/engine_test.h"

namespace update {
namespace {

// The game's own way of holding a file: open for reading, shared for reading
// only, so nobody may replace or delete it meanwhile.
class HeldOpen {
 public:
  explicit HeldOpen(const std::string& path)
      : h_(CreateFileW(base::WidePath(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                       OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)) {}
  ~HeldOpen() { Close(); }
  bool ok() const { return h_ != INVALID_HANDLE_VALUE; }
  void Close() {
    if (ok()) CloseHandle(h_);
    h_ = INVALID_HANDLE_VALUE;
  }

 private:
  HANDLE h_;
};

std::vector<DistFile> V2() {
  return {{"bin/game", RandomBytes(5000, 9)},
          {"data/Main.pak", RandomBytes(30000, 8)},
          {"empty.txt", "now full"}};
}

TEST_F(Engine, FileHeldOpenByTheGameFailsTheReplaceAndTheNextRunFinishes) {
  fixtures::Publish(server_, "1.0.0", V1(), "bin/game");
  ASSERT_TRUE(Update(*New()));
  fixtures::Publish(server_, "2.0.0", V2(), "bin/game");
  std::string held = root_ + "/game/data/Main.pak";
  HeldOpen game(held);
  ASSERT_TRUE(game.ok());

  auto s = Update(*New());
  ASSERT_FALSE(s);
  const std::string& message = s.error().message();
  EXPECT_TRUE(message.starts_with("can't replace data/Main.pak (is the game running?): rename "))
      << message;
  // Paths in messages are written the Windows way.
  EXPECT_NE(message.find("\\game\\data\\Main.pak"), std::string::npos) << message;
  EXPECT_EQ(ReadFile(held), V1()[1].content);
  EXPECT_FALSE(support::Exists(held + ".shnew"));

  game.Close();
  auto next = New();
  ASSERT_TRUE(Update(*next));
  ExpectInstalled(V2());
}

// Windows refuses to replace or delete a file marked read-only, and copies of
// a game (from a disc, an archive) may carry the mark.
TEST_F(Engine, ReadOnlyFilesAreReplacedAndDeleted) {
  fixtures::Publish(server_, "1.0.0", V1(), "bin/game");
  ASSERT_TRUE(Update(*New()));
  for (const char* rel : {"/game/data/Main.pak", "/game/data/old/gone.txt", "/game/empty.txt"}) {
    std::wstring w = base::WidePath(root_ + rel);
    ASSERT_TRUE(SetFileAttributesW(w.c_str(), FILE_ATTRIBUTE_READONLY)) << rel;
  }
  fixtures::Publish(server_, "2.0.0", V2(), "bin/game");
  auto u = New();
  auto s = Update(*u);
  ASSERT_TRUE(s) << s.error().message();
  ExpectInstalled(V2());
  EXPECT_FALSE(support::Exists(root_ + "/game/data/old"));
  EXPECT_EQ(u->stats.FilesRebuilt, 3);
}

}  // namespace
}  // namespace update

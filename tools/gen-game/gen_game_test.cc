#include "tools/gen-game/gen_game.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <set>

#include "base/sha256.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace gengame {
namespace {

namespace fs = std::filesystem;

// Relative path -> content hash of every file under `dir`.
std::map<std::string, std::string> Tree(const std::string& dir) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    if (e.is_regular_file())
      out[fs::relative(e.path(), dir).string()] = base::Sha256HexOf(support::ReadFile(e.path()));
  }
  return out;
}

ino_t Inode(const std::string& path) {
  struct stat st {};
  stat(path.c_str(), &st);
  return st.st_ino;
}

TEST(GenGame, SameSeedSameTree) {
  support::TempDir t;
  auto a = Generate(t / "a", 6 << 20, 200, 7);
  ASSERT_TRUE(a.has_value()) << a.error().message();
  EXPECT_EQ(a->files, 200u);
  EXPECT_EQ(a->bytes, 6u << 20);
  ASSERT_TRUE(Generate(t / "b", 6 << 20, 200, 7).has_value());
  ASSERT_TRUE(Generate(t / "c", 6 << 20, 200, 8).has_value());
  auto tree = Tree(t / "a");
  EXPECT_EQ(tree.size(), 200u);
  EXPECT_EQ(tree, Tree(t / "b"));
  EXPECT_NE(tree, Tree(t / "c"));
  // Some files repeat others, as shared assets do.
  std::set<std::string> distinct;
  for (const auto& [path, hash] : tree) distinct.insert(hash);
  EXPECT_LT(distinct.size(), tree.size());
  EXPECT_GT(distinct.size(), tree.size() * 9 / 10);
  uint64_t total = 0;
  for (const auto& e : fs::recursive_directory_iterator(t / "a"))
    total += e.is_regular_file() ? e.file_size() : 0;
  EXPECT_EQ(total, 6u << 20);
  // Into a folder that already has files it refuses.
  EXPECT_FALSE(Generate(t / "a", 1 << 20, 10, 7).has_value());
}

TEST(GenGame, EditKeepsMostFilesAndPatchesPacks) {
  support::TempDir t;
  ASSERT_TRUE(Generate(t / "old", 48 << 20, 300, 3).has_value());
  auto st = Edit(t / "old", t / "new", 3, t / "pieces");
  ASSERT_TRUE(st.has_value()) << st.error().message();
  EXPECT_EQ(st->unchanged + st->edited + st->rewritten + st->appended + st->renamed + st->removed,
            300u);
  EXPECT_GT(st->unchanged, 230u);
  for (uint64_t n : {st->edited, st->rewritten, st->appended, st->renamed, st->removed, st->added})
    EXPECT_GT(n, 0u);

  auto oldTree = Tree(t / "old"), newTree = Tree(t / "new");
  EXPECT_EQ(newTree.size(), 300 - st->removed + st->added);
  uint64_t same = 0, packsEdited = 0, grown = 0;
  for (const auto& [path, hash] : newTree) {
    auto it = oldTree.find(path);
    if (it == oldTree.end() || it->second != hash) {
      if (it != oldTree.end() && !path.starts_with("packs/")) {
        std::string o = support::ReadFile(t / "old/" + path),
                    n = support::ReadFile(t / "new/" + path);
        // Rewritten in place, or grown at the end with the old bytes kept.
        if (n.size() != o.size()) {
          EXPECT_GT(n.size(), o.size()) << path;
          EXPECT_EQ(n.substr(0, o.size()), o) << path;
          ++grown;
        }
      }
      if (it != oldTree.end() && path.starts_with("packs/")) {
        // An edited pack keeps its head and tail and grows by its insertions.
        ++packsEdited;
        std::string o = support::ReadFile(t / "old/" + path),
                    n = support::ReadFile(t / "new/" + path);
        EXPECT_GT(n.size(), o.size());
        EXPECT_EQ(n.substr(0, o.size() / 10), o.substr(0, o.size() / 10));
        EXPECT_EQ(n.substr(n.size() - o.size() / 20), o.substr(o.size() - o.size() / 20));
      }
      continue;
    }
    ++same;
    EXPECT_EQ(Inode(t / "old/" + path), Inode(t / "new/" + path)) << path;
  }
  EXPECT_EQ(same, st->unchanged);
  EXPECT_EQ(packsEdited, st->edited);
  EXPECT_EQ(grown, st->appended);

  // The pieces add up to the new bytes, and each is a run of some file of
  // the new tree that no file of the old tree holds.
  std::string oldAll, newAll;
  for (const auto& [path, _] : oldTree) oldAll += support::ReadFile(t / "old/" + path);
  for (const auto& [path, _] : newTree) newAll += support::ReadFile(t / "new/" + path);
  uint64_t pieceBytes = 0;
  for (const auto& e : fs::directory_iterator(t / "pieces")) {
    std::string piece = support::ReadFile(e.path());
    pieceBytes += piece.size();
    EXPECT_NE(newAll.find(piece), std::string::npos) << e.path();
    if (piece.size() >= 64) {
      EXPECT_EQ(oldAll.find(piece), std::string::npos) << e.path();
    }
  }
  EXPECT_EQ(pieceBytes, st->new_bytes);
  EXPECT_GT(st->new_bytes, 0u);
}

}  // namespace
}  // namespace gengame

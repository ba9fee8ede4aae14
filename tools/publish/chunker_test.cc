#include "tools/publish/chunker.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "base/sha256.h"
#include "support/bytes.h"

namespace publish {
namespace {

struct Piece {
  size_t offset, size;
};

// Cuts all of `data` as a file scan does, never offering more than max bytes past a cut.
std::vector<Piece> Split(const std::string& data, const ChunkSizes& sizes) {
  Chunker c(sizes);
  std::vector<Piece> out;
  size_t off = 0;
  while (off < data.size()) {
    auto p = reinterpret_cast<const uint8_t*>(data.data()) + off;
    size_t len = c.Next({p, std::min(data.size() - off, sizes.max + 123)});
    out.push_back({off, len});
    off += len;
  }
  return out;
}

std::set<std::string> Hashes(const std::string& data, const std::vector<Piece>& pieces) {
  std::set<std::string> out;
  for (auto [off, size] : pieces)
    out.insert(base::Sha256HexOf(std::string_view(data).substr(off, size)));
  return out;
}

const ChunkSizes kSmall{1024, 4096, 16384};

TEST(ChunkSizes, Check) {
  struct Case {
    ChunkSizes s;
    bool ok;
  } cases[] = {
      {{}, true},
      {{64, 64, 64}, true},
      {{63, 64, 128}, false},                // min below 64
      {{2048, 1024, 4096}, false},           // min above avg
      {{256, 1024, 512}, false},             // avg above max
      {{256, 1000, 4096}, false},            // avg not a power of two
      {{1 << 20, 1 << 22, 1 << 27}, false},  // max above 64 MiB
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.s.Check().has_value(), c.ok) << c.s.min << "/" << c.s.avg << "/" << c.s.max;
  }
}

TEST(Chunker, BoundariesRespectSizesAndCoverTheInput) {
  std::string data = support::RandomBytes(4 << 20, 1) + support::TextBytes(2 << 20, 2);
  auto pieces = Split(data, kSmall);
  ASSERT_GT(pieces.size(), 100u);
  size_t off = 0;
  for (size_t i = 0; i < pieces.size(); ++i) {
    EXPECT_EQ(pieces[i].offset, off);
    EXPECT_LE(pieces[i].size, kSmall.max);
    if (i + 1 < pieces.size()) {
      EXPECT_GE(pieces[i].size, kSmall.min);
    }
    off += pieces[i].size;
  }
  EXPECT_EQ(off, data.size());
  // A wrong mask shows as chunks far from the wanted average.
  double mean = static_cast<double>(data.size()) / static_cast<double>(pieces.size());
  EXPECT_GT(mean, kSmall.avg * 0.5);
  EXPECT_LT(mean, kSmall.avg * 2.0);
  // Same bytes, same cuts.
  auto again = Split(data, kSmall);
  ASSERT_EQ(again.size(), pieces.size());
  for (size_t i = 0; i < pieces.size(); ++i) EXPECT_EQ(again[i].size, pieces[i].size);
}

TEST(Chunker, ShortAndUniformInputs) {
  EXPECT_TRUE(Split("", kSmall).empty());
  auto one = Split(support::RandomBytes(kSmall.min - 1, 3), kSmall);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].size, kSmall.min - 1);
  // Bytes that never match the mask are cut at max.
  auto zeros = Split(std::string(10 * kSmall.max + 5, '\0'), kSmall);
  ASSERT_EQ(zeros.size(), 11u);
  for (size_t i = 0; i < 10; ++i) EXPECT_EQ(zeros[i].size, kSmall.max);
  EXPECT_EQ(zeros[10].size, 5u);
}

// Boundaries are part of what makes one release reuse another's chunks: they
// must not move when the code is rebuilt or reorganised.
TEST(Chunker, BoundariesAreStable) {
  auto pieces = Split(support::RandomBytes(64 << 10, 42), kSmall);
  std::vector<size_t> sizes;
  for (auto p : pieces) sizes.push_back(p.size);
  EXPECT_EQ(sizes, (std::vector<size_t>{1109, 4982, 5633, 5106, 4334, 6103, 3127, 5140, 4167, 4330,
                                        5832, 2585, 4998, 6820, 1270}));
}

TEST(Chunker, InsertionChangesOnlyNearbyChunks) {
  std::string oldData = support::RandomBytes(3 << 20, 5) + support::TextBytes(3 << 20, 6);
  for (size_t at : {oldData.size() / 2, size_t{1} << 20, oldData.size() - 100}) {
    std::string newData = oldData;
    newData.insert(at, support::RandomBytes(777, 7));
    auto oldHashes = Hashes(oldData, Split(oldData, kSmall));
    auto newPieces = Split(newData, kSmall);
    size_t fresh = 0;
    for (const auto& h : Hashes(newData, newPieces)) fresh += oldHashes.count(h) == 0;
    EXPECT_GE(fresh, 1u) << at;
    EXPECT_LE(fresh, 3u) << at << " of " << newPieces.size();
  }
}

}  // namespace
}  // namespace publish

// Files of the rebuild list becoming ready as the download stages chunks.
#include "update/ready.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace update {
namespace {

manifest::HexHash H(char c) { return manifest::HexHash(std::string(64, c)); }

struct Files {
  // Hashes by letter: "ab" is a file of the chunks 'a' and 'b'.
  explicit Files(std::initializer_list<const char*> specs) {
    for (const char* s : specs) {
      manifest::File f;
      for (const char* c = s; *c; ++c) f.Chunks.push_back({H(*c), 1});
      all.push_back(std::move(f));
    }
    for (const auto& f : all) list.push_back(&f);
  }
  std::vector<manifest::File> all;
  std::vector<const manifest::File*> list;
};

std::vector<size_t> TakeAvailable(ReadyFiles& r, size_t n) {
  std::vector<size_t> out;
  for (size_t k = 0; k < n; ++k) out.push_back(*r.Take());
  return out;
}

TEST(ReadyFiles, FileIsReadyOnceEveryChunkItTakesFromTheDownloadIsStaged) {
  // The table: chunks '1', '2', '3' (ascending); 'x' comes from disk.
  Files files({"12", "33", "x", "1", "3x2"});
  manifest::Chunk c1{H('1'), 1}, c2{H('2'), 1}, c3{H('3'), 1};
  std::vector<ChunkToFetch> table = {{&c1}, {&c2}, {&c3}};
  ReadyFiles ready(files.list, table);

  EXPECT_EQ(TakeAvailable(ready, 1), std::vector<size_t>{2}) << "needs nothing downloaded";
  ready.Staged(0);  // '1'
  EXPECT_EQ(TakeAvailable(ready, 1), std::vector<size_t>{3});
  ready.Staged(2);  // '3', twice in file 1
  EXPECT_EQ(TakeAvailable(ready, 1), std::vector<size_t>{1});
  ready.Staged(1);  // '2': files 0 and 4 at once
  auto both = TakeAvailable(ready, 2);
  std::sort(both.begin(), both.end());
  EXPECT_EQ(both, (std::vector<size_t>{0, 4}));
  ready.Close(true);
  EXPECT_EQ(ready.Take(), std::nullopt) << "each file is taken once";
}

TEST(ReadyFiles, EndOfTheDownloadWakesWaitingWorkers) {
  manifest::Chunk c1{H('1'), 1}, c2{H('2'), 1};
  std::vector<ChunkToFetch> table = {{&c1}, {&c2}};
  for (bool complete : {true, false}) {
    Files files({"1", "2"});
    ReadyFiles ready(files.list, table);
    std::optional<size_t> first, second;
    std::thread worker([&] {
      first = ready.Take();
      second = ready.Take();
    });
    ready.Staged(1);
    ready.Close(complete);
    worker.join();
    EXPECT_EQ(first, 1u) << complete;
    // A download that brought everything leaves nothing waiting; one that
    // failed makes no file ready any more.
    EXPECT_EQ(second, complete ? std::optional<size_t>(0) : std::nullopt) << complete;
  }
}

}  // namespace
}  // namespace update

// Chunk blob compression by DEFLATE level and kind of content: the numbers
// behind the level the publisher uses (see README.md, "Publish").
#include <benchmark/benchmark.h>

#include <string>

#include "manifest/blob.h"
#include "tools/gen-game/gen_game.h"

namespace {

void BM_EncodeBlob(benchmark::State& state) {
  const int level = static_cast<int>(state.range(0));
  const auto kind = static_cast<gengame::Content>(state.range(1));
  std::string chunk(1 << 20, '\0');
  // The same seed at each level gives the same bytes, so ratios for one kind differ by level
  // alone.
  gengame::Fill(kind, 42, chunk.data(), chunk.size());
  size_t blobSize = 0;
  for (auto _ : state) {
    std::string blob = manifest::EncodeBlob(chunk, level);
    blobSize = blob.size();
    benchmark::DoNotOptimize(blob);
  }
  // Counts the chunk bytes going in, whatever size the blob comes out.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * chunk.size()));
  // Below 1 the blob is smaller than the chunk: 262144 bytes from 1048576 gives 0.25.
  state.counters["ratio"] = static_cast<double>(blobSize) / static_cast<double>(chunk.size());
  const char* names[] = {"random", "structured", "text"};
  // The enum's value is also the index here, so the names must keep the order of gengame::Content.
  state.SetLabel(names[state.range(1)]);
}
BENCHMARK(BM_EncodeBlob)
    ->ArgsProduct({{1, 2, 3, 4, 5, 6},
                   {static_cast<int>(gengame::Content::kRandom),
                    static_cast<int>(gengame::Content::kStructured),
                    static_cast<int>(gengame::Content::kText)}})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

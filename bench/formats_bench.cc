// Distribution formats: blob decoding against plain SHA-256 of the same bytes,
// and decoding + validation of a large manifest (time and peak memory).
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <random>

#include "base/sha256.h"
#include "manifest/blob.h"
#include "manifest/manifest.h"
#include "support/bytes.h"

namespace {

using support::RandomBytes;

constexpr size_t kChunk = 1 << 20;

// Game-like data that compresses to roughly a third.
std::string TextLike(size_t n) {
  // The fixed seed gives the same text on each run, so timings can be compared.
  std::mt19937_64 rng(7);
  static const char* words[] = {"mesh ",  "texture ",  "vantorra ", "level_",
                                "0.5f, ", "{\"id\": ", "\n"};
  std::string s;
  while (s.size() < n) s += words[rng() % 7], s += static_cast<char>('a' + rng() % 26);
  // The loop can overshoot by part of a word and its extra letter; the cut makes the length
  // exactly n.
  s.resize(n);
  return s;
}

void BM_Sha256Reference(benchmark::State& state) {
  std::string data = RandomBytes(kChunk, 1);
  for (auto _ : state) benchmark::DoNotOptimize(manifest::SHA256Hex(data));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kChunk));
}
BENCHMARK(BM_Sha256Reference);

void DecodeBench(benchmark::State& state, const std::string& content) {
  std::string blob = manifest::EncodeBlob(content);
  std::string hash = manifest::SHA256Hex(content);
  // The blob's first byte tells which form the encoder chose, so the label shows whether the
  // content really gave the type the benchmark is named for.
  state.SetLabel(blob[0] == 1 ? "type 1" : "type 0");
  for (auto _ : state) {
    auto r = manifest::DecodeBlob(blob, hash, static_cast<int64_t>(content.size()));
    if (!r) state.SkipWithError(r.error().message().c_str());
    benchmark::DoNotOptimize(r);
  }
  // Counts decoded bytes, not blob bytes, so a type 1 rate compares directly with the plain
  // SHA-256 rate.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * content.size()));
}

void BM_DecodeBlobType0(benchmark::State& state) { DecodeBench(state, RandomBytes(kChunk, 2)); }
BENCHMARK(BM_DecodeBlobType0);

void BM_DecodeBlobType1(benchmark::State& state) { DecodeBench(state, TextLike(kChunk)); }
BENCHMARK(BM_DecodeBlobType1);

// 100,000 files with 1,000,000 chunks in all, as the publisher writes it.
std::string BigManifest() {
  std::string out;
  // Each file takes about 990 bytes: some 138 for its head and 849 for its ten chunk entries.
  // 100,000 files make about 99 MB, so the string doesn't regrow while it is filled.
  out.reserve(104'000'000);
  out +=
      R"({"format":1,"version":"2.0.0","channel":"main","created":"2026-01-01T00:00:00Z","launch":"bin/game","totalSize":0,"files":[)";
  std::mt19937_64 rng(3);
  auto hex = [&] {
    static const char* d = "0123456789abcdef";
    std::string h(64, '0');
    for (auto& c : h) c = d[rng() & 15];
    return h;
  };
  for (int f = 0; f < 100000; ++f) {
    if (f) out += ',';
    out += R"({"path":"data/pack)" + std::to_string(f / 1000) + "/file" + std::to_string(f) +
           R"(.bin","size":10485760,"sha256":")" + hex() + R"(","chunks":[)";
    // Ten chunks of 1048576 bytes add up to the 10485760 given as the file's size; change one and
    // the other must follow.
    for (int c = 0; c < 10; ++c) {
      if (c) out += ',';
      out += R"({"h":")" + hex() + R"(","s":1048576})";
    }
    out += "]}";
  }
  out += "]}";
  return out;
}

// Peak RSS of decoding + validating `text`, measured in a child process that
// starts with only the text resident, so the generator's garbage doesn't count.
double DecodePeakRssBytes(const std::string& text) {
  // The child starts with the parent's resident pages, so free heap goes back to the kernel before
  // the fork.
  malloc_trim(0);
  int fd[2];
  if (pipe(fd) != 0) return 0;
  pid_t pid = fork();
  if (pid == 0) {
    auto m = manifest::DecodeManifest(text);
    bool ok = m && m->Validate();
    struct rusage ru {};
    getrusage(RUSAGE_SELF, &ru);
    // Linux gives ru_maxrss in KiB. A rejected manifest sends -1, which shows up as a negative
    // counter.
    double peak = ok ? static_cast<double>(ru.ru_maxrss) * 1024.0 : -1;
    (void)!write(fd[1], &peak, sizeof peak);
    // _exit skips exit handlers and stdio flushing, so output buffered before the fork isn't
    // written twice.
    _exit(0);
  }
  double peak = 0;
  (void)!read(fd[0], &peak, sizeof peak);
  waitpid(pid, nullptr, 0);
  close(fd[0]);
  close(fd[1]);
  return peak;
}

void BM_DecodeValidateManifest(benchmark::State& state) {
  static const std::string text = BigManifest();
  for (auto _ : state) {
    auto m = manifest::DecodeManifest(text);
    if (!m || !m->Validate()) state.SkipWithError("manifest rejected");
    benchmark::DoNotOptimize(m);
  }
  double peak = DecodePeakRssBytes(text);
  state.counters["manifest_MB"] = static_cast<double>(text.size()) / 1e6;
  state.counters["peak_rss_MB"] = peak / 1e6;
  // The text itself is resident in the child, so it accounts for about 1.0 of this ratio.
  state.counters["peak_over_size"] = peak / static_cast<double>(text.size());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_DecodeValidateManifest)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();

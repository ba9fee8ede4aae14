// Release notes: a realistic 500-entry feed prepared and laid out into
// Markdown blocks, version comparison throughput, and the Markdown parser on
// hostile notes at two sizes to show its time grows linearly.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

#include "hub/changelog.h"
#include "hub/markdown.h"
#include "hub/versions.h"

namespace {

std::string VersionOf(int i) {
  std::string v = "1." + std::to_string(i / 25) + "." + std::to_string(i % 25);
  if (i % 7 == 0) v += "-beta." + std::to_string(i % 3 + 1);
  if (i % 11 == 0) v += "+" + std::to_string(i);
  return v;
}

// Notes as a release manager writes them: headings, nested bullets, a
// numbered list, bold, links and code, about 0.8 KiB per entry.
std::string NotesOf(int i, std::mt19937_64& rng) {
  static const char* const kLines[] = {
      "Fixed a **crash** on start when the `config` folder was missing.",
      "Improved download speed on slow connections; see [the guide](https://example.invalid/g).",
      "The launcher now remembers the __window position__ between runs.",
      "Reduced memory use while verifying large packs by about 30%.",
      "Updated translations for ![de](de.png) German and French.",
  };
  std::string n = "## Highlights\n";
  for (int k = 0; k < 4; ++k) n += std::string(k % 2 ? "  - " : "- ") + kLines[rng() % 5] + "\n";
  n += "\n### Fixes ###\n";
  for (int k = 1; k <= 5; ++k) n += std::to_string(k) + ") " + kLines[rng() % 5] + "\n";
  n += "\n---\nThanks to everyone who reported issues for release " + std::to_string(i) +
       ".\nMore details\non the *forum*.\n";
  return n;
}

std::vector<hub::ChangeEntry> Feed() {
  std::mt19937_64 rng(42);
  std::vector<hub::ChangeEntry> entries;
  for (int i = 0; i < 500; ++i) {
    hub::ChangeEntry e;
    e.Version = VersionOf(i);
    e.Date = "2024-" + std::to_string(i % 12 + 1) + "-" + std::to_string(i % 28 + 1);
    e.Notes = NotesOf(i, rng);
    entries.push_back(std::move(e));
  }
  std::shuffle(entries.begin(), entries.end(), rng);  // the feed promises no order
  return entries;
}

std::string FeedJson(const std::vector<hub::ChangeEntry>& entries) {
  nlohmann::json doc = nlohmann::json::array();
  for (const auto& e : entries)
    doc.push_back({{"version", e.Version}, {"date", e.Date}, {"notes", e.Notes}});
  return doc.dump();
}

// What the hub and the notes panel do with a fetched feed.
void BM_PrepareAndParseFeed(benchmark::State& state) {
  const auto entries = Feed();
  size_t blocks = 0;
  for (auto _ : state) {
    auto list = hub::prepareChangelog(entries, VersionOf(490), VersionOf(300));
    blocks = 0;
    for (const auto& e : list) blocks += hub::parseMarkdown(e.Notes).size();
    benchmark::DoNotOptimize(blocks);
  }
  state.counters["blocks"] = static_cast<double>(blocks);
}
BENCHMARK(BM_PrepareAndParseFeed)->Unit(benchmark::kMillisecond);

void BM_ParseChangelog(benchmark::State& state) {
  const std::string body = FeedJson(Feed());
  for (auto _ : state) {
    auto r = hub::ParseChangelog(body);
    if (!r) state.SkipWithError(r.error().message().c_str());
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
  state.counters["body_bytes"] = static_cast<double>(body.size());
}
BENCHMARK(BM_ParseChangelog)->Unit(benchmark::kMillisecond);

void BM_CompareVersions(benchmark::State& state) {
  std::vector<std::string> v;
  for (int i = 0; i < 1024; ++i) v.push_back((i % 5 ? "" : "v") + VersionOf(i * 37 % 1000));
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(hub::compareVersions(v[i & 1023], v[(i + 1) & 1023]));
    ++i;
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_CompareVersions);

std::string Repeat(std::string_view unit, size_t n) {
  std::string s;
  s.reserve(n + unit.size());
  while (s.size() < n) s += unit;
  s.resize(n);
  return s;
}

// Hostile notes of about n bytes.
std::string Pathological(int shape, size_t n) {
  switch (shape) {
    case 0:  // one line of bold markers and open brackets
      return Repeat("**[", n);
    case 1:  // one line of link heads that never close, with markers between
      return Repeat("[a](**__", n);
    case 2:  // deep indentation: long runs of blanks before list markers
      return Repeat(std::string(4000, ' ') + "\t\t- **x\n" + std::string(2000, '\t') + "12. y\n",
                    n);
    case 3:  // many "#": a long line of them, then lines that almost make headings
      return std::string(n / 2, '#') + " x #\n" + Repeat("####### #\n###### ######\n", n / 2);
    default:  // one huge rule-like line that turns out to be a list item
      return Repeat("- ", n);
  }
}

void BM_MarkdownPathological(benchmark::State& state) {
  static const char* const kNames[] = {"stars_brackets", "open_links", "indent", "hashes",
                                       "dash_line"};
  const int shape = static_cast<int>(state.range(0));
  const std::string text = Pathological(shape, static_cast<size_t>(state.range(1)));
  for (auto _ : state) benchmark::DoNotOptimize(hub::parseMarkdown(text));
  state.SetLabel(kNames[shape]);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_MarkdownPathological)
    ->ArgsProduct({{0, 1, 2, 3, 4}, {256 << 10, 1 << 20}})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

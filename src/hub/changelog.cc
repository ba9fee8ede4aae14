#include "hub/changelog.h"

#include <algorithm>
#include <numeric>
#include <unordered_set>

#include "base/json.h"
#include "base/unicode.h"
#include "hub/versions.h"

namespace hub {

base::Result<std::vector<ChangeEntry>> ParseChangelog(std::string_view body) {
  std::vector<ChangeEntry> entries;
  if (auto s = base::DecodeJson(body, entries); !s) return base::Fail(s.error());
  return entries;
}

std::vector<ChangeEntry> prepareChangelog(std::span<const ChangeEntry> entries,
                                          std::string_view latest, std::string_view installed) {
  // The views point into `entries`, which outlive this call, so the set stays
  // valid while the result grows.
  std::unordered_set<std::string_view> seen;
  std::vector<ChangeEntry> out;
  for (const ChangeEntry& e : entries) {
    std::string_view v = base::TrimSpace(e.Version);
    if (v.empty() || seen.contains(v)) continue;
    if (!latest.empty() && compareVersions(v, latest) > 0) continue;
    seen.insert(v);
    ChangeEntry& c = out.emplace_back(e);
    c.Version = v;
  }
  if (!latest.empty() && !seen.contains(latest)) out.emplace_back().Version = latest;
  // Newest first; equal versions keep their order. The position as the last
  // key makes std::sort stable (libstdc++'s stable_sort trips clang's
  // deprecation warning in C++23).
  std::vector<size_t> order(out.size());
  std::iota(order.begin(), order.end(), size_t{0});
  std::sort(order.begin(), order.end(), [&](size_t i, size_t j) {
    int c = compareVersions(out[i].Version, out[j].Version);
    return c != 0 ? c > 0 : i < j;
  });
  std::vector<ChangeEntry> sorted;
  sorted.reserve(out.size());
  for (size_t i : order) sorted.push_back(std::move(out[i]));
  for (ChangeEntry& e : sorted) {
    e.Current = !installed.empty() && e.Version == installed;
    e.New = !installed.empty() && compareVersions(e.Version, installed) > 0;
  }
  return sorted;
}

bool sameChangelog(std::span<const ChangeEntry> a, std::span<const ChangeEntry> b) {
  return std::ranges::equal(a, b);
}

}  // namespace hub

// The release-notes feed parser and list preparation on arbitrary bytes.
// The prepared list must hold what the window relies on: non-empty, trimmed,
// distinct versions, none newer than the latest, newest first, the latest
// release present, and marks that agree with the installed version.
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>

#include "base/unicode.h"
#include "hub/changelog.h"
#include "hub/versions.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

void CheckPrepared(const std::vector<hub::ChangeEntry>& in, std::string_view latest,
                   std::string_view installed) {
  auto out = hub::prepareChangelog(in, latest, installed);
  std::set<std::string_view> seen;
  bool has_latest = false;
  for (size_t i = 0; i < out.size(); ++i) {
    const auto& e = out[i];
    Check(!e.Version.empty() && base::TrimSpace(e.Version) == e.Version);
    Check(seen.insert(e.Version).second);
    has_latest = has_latest || e.Version == latest;
    if (!latest.empty()) Check(hub::compareVersions(e.Version, latest) <= 0);
    if (i > 0) Check(hub::compareVersions(out[i - 1].Version, e.Version) >= 0);
    Check(e.Current == (!installed.empty() && e.Version == installed));
    Check(e.New == (!installed.empty() && hub::compareVersions(e.Version, installed) > 0));
  }
  Check(latest.empty() || has_latest);
  Check(hub::sameChangelog(out, hub::prepareChangelog(out, latest, installed)));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto entries = hub::ParseChangelog(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!entries) return 0;
  // Latest and installed come from the feed itself, so they often meet its
  // versions; the release pointer's version is never padded with blanks.
  std::string_view latest, installed;
  if (!entries->empty()) latest = base::TrimSpace(entries->front().Version);
  if (entries->size() > 1) installed = entries->back().Version;
  CheckPrepared(*entries, "", "");
  CheckPrepared(*entries, latest, installed);
  for (size_t i = 0; i + 1 < entries->size() && i < 64; ++i) {
    const auto& a = (*entries)[i].Version;
    const auto& b = (*entries)[i + 1].Version;
    Check(hub::compareVersions(a, b) == -hub::compareVersions(b, a));
    Check(hub::compareVersions(a, a) == 0);
  }
  return 0;
}

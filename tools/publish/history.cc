/*
 * Reads, checks and writes the JSON text of a channel's release history, without touching the disk
 * itself. AppendRelease parses the existing text, adds one entry at the end and encodes the whole
 * list again, so whatever ParseHistory refuses can't be extended. ParseHistory in turn relies on
 * ParseRfc3339Utc to check each publication time.
 */
#include "tools/publish/history.h"

#include <fmt/format.h>

#include <charconv>
#include <nlohmann/json.hpp>

#include "manifest/manifest.h"
#include "tools/publish/encode.h"

namespace publish {

std::string HistoryKey(std::string_view channel) {
  return fmt::format("channels/{}/releases.json", channel);
}

base::Result<std::vector<Release>> ParseHistory(std::string_view text) {
  std::vector<Release> releases;
  if (auto s = base::DecodeJson(text, releases); !s) {
    return base::Fail(base::Error::Wrap("releases.json", s.error()));
  }
  // One bad entry refuses the whole text. The index in the message counts from 0, and the sequence
  // isn't checked because 0 is a legal value.
  for (size_t i = 0; i < releases.size(); ++i) {
    const Release& r = releases[i];
    std::string_view path = r.manifest;
    // The prefix alone would let "manifests/../x" through; CheckPath refuses it.
    bool pathOk = path.starts_with("manifests/") && manifest::CheckPath(path).has_value();
    if (r.version.empty() || !pathOk || !manifest::IsHash(r.manifest_sha256) ||
        !ParseRfc3339Utc(r.published)) {
      return base::Fail(base::Errorf(
          "releases.json: release {} needs a version, a manifest under manifests/, its "
          "sha256 and a publication time",
          i));
    }
  }
  return releases;
}

std::string EncodeHistory(std::span<const Release> releases) {
  // Starting from an explicit array makes an empty history "[]" rather than "null". The ordered
  // type keeps the members in the order they are set below.
  nlohmann::ordered_json doc = nlohmann::ordered_json::array();
  for (const Release& r : releases) {
    nlohmann::ordered_json e;
    e["version"] = r.version;
    e["manifest"] = r.manifest;
    e["manifestSha256"] = r.manifest_sha256;
    e["sequence"] = r.sequence;
    e["published"] = r.published;
    doc.push_back(std::move(e));
  }
  // The texts come from the publisher's own checked inputs (UTF-8 versions,
  // hex digests), so dump can't meet invalid UTF-8; replace keeps it from
  // throwing all the same.
  return doc.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

base::Result<std::string> AppendRelease(std::optional<std::string_view> existing,
                                        const Release& release) {
  std::vector<Release> releases;
  // No text starts a new history, whereas an empty text goes to the parser like any other.
  if (existing) {
    auto parsed = ParseHistory(*existing);
    if (!parsed) return base::Fail(parsed.error());
    releases = std::move(*parsed);
  }
  releases.push_back(release);
  return EncodeHistory(releases);
}

// The length is tested first, so the fixed positions read below lie inside the text.
std::optional<std::chrono::system_clock::time_point> ParseRfc3339Utc(std::string_view text) {
  // Exactly the form Rfc3339Utc writes: YYYY-MM-DDTHH:MM:SSZ.
  if (text.size() != 20 || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' ||
      text[16] != ':' || text[19] != 'Z') {
    return std::nullopt;
  }
  auto number = [&](size_t at, size_t len) -> std::optional<int> {
    unsigned v = 0;  // unsigned: no sign may slip in
    auto [end, ec] = std::from_chars(text.data() + at, text.data() + at + len, v);
    // from_chars stops at the first non-digit without an error: "1-" would read as 1, so the end
    // must be reached as well.
    if (ec != std::errc() || end != text.data() + at + len) return std::nullopt;
    return static_cast<int>(v);
  };
  auto year = number(0, 4), month = number(5, 2), day = number(8, 2);
  auto hour = number(11, 2), minute = number(14, 2), second = number(17, 2);
  if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;
  std::chrono::year_month_day ymd{std::chrono::year(*year),
                                  std::chrono::month(static_cast<unsigned>(*month)),
                                  std::chrono::day(static_cast<unsigned>(*day))};
  // ok() knows the length of each month and refuses 2024-02-30. A leap second, written as :60, is
  // refused too.
  if (!ymd.ok() || *hour > 23 || *minute > 59 || *second > 59) return std::nullopt;
  return std::chrono::sys_days(ymd) + std::chrono::hours(*hour) + std::chrono::minutes(*minute) +
         std::chrono::seconds(*second);
}

}  // namespace publish

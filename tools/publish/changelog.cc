/*
 * Puts one release entry into a JSON feed and returns the new text. The feed is read twice: into
 * typed entries, which decide validity and find the matching version, and into a JSON tree, which
 * is edited and written out. An index found in the first is used in the second, so both must have
 * the same length.
 */
#include "tools/publish/changelog.h"

#include <nlohmann/json.hpp>
#include <vector>

#include "base/json.h"
#include "base/unicode.h"
#include "tools/publish/encode.h"

namespace publish {

base::Result<std::string> UpdateChangelog(std::optional<std::string_view> existing,
                                          const ChangeEntry& entry) {
  using Json = nlohmann::ordered_json;
  // Checked up front because dump throws on strings that aren't valid UTF-8.
  for (std::string_view text : {entry.Version, entry.Date, entry.Notes}) {
    if (!IsValidUtf8(text)) return base::Fail(base::Error("changelog: entry is not valid UTF-8"));
  }
  Json doc = Json::array();
  std::vector<ChangeEntry> entries;
  if (existing) {
    // Read by the launcher's own rules, so whatever it would reject is refused
    // here; the tree keeps members those rules don't read.
    if (auto s = base::DecodeJson(*existing, entries); !s) {
      return base::Fail(base::Error::Wrap("changelog", s.error()));
    }
    try {
      doc = Json::parse(*existing);
    } catch (const nlohmann::json::exception& e) {
      return base::Fail(base::Errorf("changelog: {}", e.what()));
    }
    // A feed of just null counts as empty, and insert below needs an array.
    if (doc.is_null()) doc = Json::array();
    if (!doc.is_array() || doc.size() != entries.size()) {
      return base::Fail(base::Error("changelog: not an array of release entries"));
    }
  }
  // ordered_json writes members in the order they are assigned here.
  Json fresh;
  fresh["version"] = entry.Version;
  fresh["date"] = entry.Date;
  fresh["notes"] = entry.Notes;
  std::string_view want = base::TrimSpace(entry.Version);
  size_t i = 0;
  while (i < entries.size() && base::TrimSpace(entries[i].Version) != want) ++i;
  if (i < entries.size()) {
    // The old object is replaced whole, so members it had beyond these three are dropped.
    doc[i] = std::move(fresh);
  } else {
    doc.insert(doc.begin(), std::move(fresh));
  }
  // Members the typed read skipped are still in the tree, so dump can throw on their content too.
  try {
    return doc.dump(2) + "\n";
  } catch (const nlohmann::json::exception& e) {
    return base::Fail(base::Errorf("changelog: {}", e.what()));
  }
}

}  // namespace publish

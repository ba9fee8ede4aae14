// The channel's release-notes feed (channels/<channel>/changelog.json): a
// JSON array of {"version", "date", "notes"} objects, newest first as
// published. Stateless; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/json.h"

namespace publish {

struct ChangeEntry {
  std::string Version;
  std::string Date;
  std::string Notes;  // Markdown
};

// The feed with `entry` in it: the first entry of the same version (blanks
// around versions ignored, as the launcher does) is replaced in place, else
// `entry` goes first. Other entries and their members are kept. `existing` is
// the current feed, if there is one; a feed the launcher would reject is an
// error, so a damaged feed is never overwritten.
base::Result<std::string> UpdateChangelog(std::optional<std::string_view> existing,
                                          const ChangeEntry& entry);

}  // namespace publish

template <>
struct base::JsonFields<publish::ChangeEntry> {
  static constexpr auto fields =
      std::make_tuple(base::JsonField("version", &publish::ChangeEntry::Version),
                      base::JsonField("date", &publish::ChangeEntry::Date),
                      base::JsonField("notes", &publish::ChangeEntry::Notes));
};

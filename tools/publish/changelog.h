// The channel's release-notes feed (channels/<channel>/changelog.json): a
// JSON array of {"version", "date", "notes"} objects, newest first as
// published. Stateless; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "manifest/feed.h"

namespace publish {

using manifest::ChangeEntry;

// The feed with `entry` in it: the first entry of the same version (blanks
// around versions ignored, as the launcher does) is replaced in place, else
// `entry` goes first. Other entries and their members are kept. `existing` is
// the current feed, if there is one; a feed the launcher would reject is an
// error, so a damaged feed is never overwritten.
base::Result<std::string> UpdateChangelog(std::optional<std::string_view> existing,
                                          const ChangeEntry& entry);

}  // namespace publish

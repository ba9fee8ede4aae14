// The release-notes feed: its entries, the parser for the feed document
// (also the format of the cache file), the preparation of a list for
// display and the equality the window uses to notice a changed list.
// Everything here is pure and may be called from any thread.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/error.h"
#include "base/json.h"

namespace hub {

// One release of the feed.
struct ChangeEntry {
  std::string Version;   // compared with compareVersions
  std::string Date;      // free text, shown as it stands
  std::string Notes;     // Markdown subset, see markdown.h
  bool New = false;      // set by prepareChangelog; never read from or written to JSON
  bool Current = false;  // set by prepareChangelog; never read from or written to JSON

  bool operator==(const ChangeEntry&) const = default;
};

// Parses a feed document: a JSON array of objects with the string members
// "version", "date" and "notes" (any letter case, unknown members ignored).
// A JSON null document is an empty list. Any syntax error, a document that is
// not an array, or a member of the wrong type fails the whole document; the
// error carries the JSON reader's message with no prefix of its own.
base::Result<std::vector<ChangeEntry>> ParseChangelog(std::string_view body);

// The list the window shows: versions trimmed of white space, empty and
// repeated versions dropped (the first one wins), versions newer than a
// non-empty `latest` dropped, a bare row for `latest` added when no entry has
// it, ordered newest first (stable), and New/Current set against a non-empty
// `installed` (Current needs the exact text).
std::vector<ChangeEntry> prepareChangelog(std::span<const ChangeEntry> entries,
                                          std::string_view latest, std::string_view installed);

// True when both lists have the same entries, New and Current included.
bool sameChangelog(std::span<const ChangeEntry> a, std::span<const ChangeEntry> b);

}  // namespace hub

template <>
struct base::JsonFields<hub::ChangeEntry> {
  static constexpr auto fields =
      std::make_tuple(base::JsonField("version", &hub::ChangeEntry::Version),
                      base::JsonField("date", &hub::ChangeEntry::Date),
                      base::JsonField("notes", &hub::ChangeEntry::Notes));
};

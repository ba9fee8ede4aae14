// The release-notes feed: its entries, the parser for the feed document
// (also the format of the cache file), the preparation of a list for
// display and the equality the window uses to notice a changed list.
// Everything here is pure and may be called from any thread.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "manifest/feed.h"

namespace hub {

// Declared beside the other published documents, shared with the publisher.
using manifest::ChangeEntry;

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

// One entry of a channel's release-notes feed
// (channels/<channel>/changelog.json): the record the publisher writes and the
// hub reads, so both sides agree on one set of keys. Plain data; any thread.
#pragma once

#include <string>
#include <tuple>

#include "base/json.h"

namespace manifest {

// One release of the feed.
struct ChangeEntry {
  std::string Version;   // compared with compareVersions
  std::string Date;      // free text, shown as it stands
  std::string Notes;     // Markdown subset
  bool New = false;      // set by prepareChangelog; never read from or written to JSON
  bool Current = false;  // set by prepareChangelog; never read from or written to JSON

  bool operator==(const ChangeEntry&) const = default;
};

}  // namespace manifest

template <>
struct base::JsonFields<manifest::ChangeEntry> {
  static constexpr auto fields =
      std::make_tuple(base::JsonField("version", &manifest::ChangeEntry::Version),
                      base::JsonField("date", &manifest::ChangeEntry::Date),
                      base::JsonField("notes", &manifest::ChangeEntry::Notes));
};

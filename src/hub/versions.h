// The order of release version texts, shared by the release notes and the
// launcher's self-update check. Pure; any thread may call it.
#pragma once

#include <string_view>

namespace hub {

// -1 when a is older than b, 0 when they are equal, +1 when a is newer.
// One leading lower-case "v" is ignored; the rest is split at ".", "+" and
// "-" (empty parts kept) and compared part by part: numbers (ASCII digits
// fitting in 64 unsigned bits) by value, other parts byte by byte, a number
// newer than a text. A missing part is older than a number and newer than a
// text, so "1.2.3.1" > "1.2.3" > "1.2.3-beta". Never fails, never allocates.
int compareVersions(std::string_view a, std::string_view b);

}  // namespace hub

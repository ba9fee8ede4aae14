// The order of releases the launcher has seen: for each channel, the highest
// release sequence of a pointer it accepted, kept in launcher-data's
// sequence.json as {"<channel>": <sequence>, ...}. A signed pointer below that
// number is an older release served again (a replay or a stale mirror) and is
// refused like a bad signature. Driving thread only.
#pragma once

#include <string>

#include "base/error.h"
#include "manifest/latest.h"

namespace update {

class Updater;

std::string sequencePath(const Updater& u);

// Accepts `latest` for the Updater's channel or refuses it. A pointer with a
// sequence at or above the recorded one is accepted, and a higher number is
// recorded (written atomically and flushed; a failed write is logged, not
// fatal). A pointer without a sequence is accepted as before sequences
// existed, and changes no record.
// Errors:
//   "latest.json is older than one already seen (sequence {} < {}): refusing a rollback"
base::Status acceptSequence(Updater& u, const manifest::Latest& latest);

}  // namespace update

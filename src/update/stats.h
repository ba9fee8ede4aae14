// The STATS line the headless run and the hub write after an update.
// Driving thread only.
#pragma once

#include "update/updater.h"

namespace update {

// Writes the STATS line from the updater's statistics.
void logStats(Updater& u);

}  // namespace update

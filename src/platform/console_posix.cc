/*
 * Has nothing to set up and reports that output arrives.
 */
#include "platform/console.h"

namespace platform {

bool UseParentConsole() { return true; }

}  // namespace platform

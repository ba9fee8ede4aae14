/*
 * Asks isatty whether standard error is a terminal.
 */
#include <unistd.h>

#include "tools/publish/progress.h"

namespace publish {

bool Progress::StderrIsTerminal() { return isatty(STDERR_FILENO) == 1; }

}  // namespace publish

#include <sys/ioctl.h>
#include <unistd.h>

#include "platform/console.h"

namespace platform {

bool UseParentConsole() { return true; }

int StderrTerminalColumns() {
  if (::isatty(STDERR_FILENO) != 1) return 0;
  struct winsize ws {};
  // A terminal that doesn't say its size is taken as the classic one.
  if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) != 0 || ws.ws_col == 0) return 80;
  return ws.ws_col;
}

}  // namespace platform

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/console.h"

namespace platform {

bool UseParentConsole() { return true; }

void PrepareStandardStreams() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free descriptor: this one, as those below are open.
    int null = ::open("/dev/null", O_RDWR);
    if (null >= 0 && null != fd) ::close(null);
  }
  ::signal(SIGPIPE, SIG_IGN);
}

int StderrTerminalColumns() {
  if (::isatty(STDERR_FILENO) != 1) return 0;
  struct winsize ws {};
  // A terminal that doesn't say its size is taken as the classic one.
  if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) != 0 || ws.ws_col == 0) return 80;
  return ws.ws_col;
}

}  // namespace platform

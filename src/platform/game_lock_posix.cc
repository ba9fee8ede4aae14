#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstring>

#include "platform/game_lock.h"

namespace platform {
namespace {

// flock, retried when a signal cuts it short.
int Flock(int fd, int op) {
  int r;
  while ((r = ::flock(fd, op)) != 0 && errno == EINTR) {
  }
  return r;
}

}  // namespace

base::Result<int> OpenGameLock(const std::string& path) {
  // Close-on-exec here: only the game is given a copy, nothing else the
  // launcher may start.
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return base::Fail(base::Errorf("open {}: {}", path, std::strerror(errno)));
  // Shared: two games started one after the other both hold it.
  if (Flock(fd, LOCK_SH) != 0) {
    int err = errno;
    ::close(fd);
    return base::Fail(base::Errorf("lock {}: {}", path, std::strerror(err)));
  }
  return fd;
}

void CloseGameLock(int fd) {
  if (fd >= 0) ::close(fd);  // the lock stays with the open file the game shares
}

bool GameRunning(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  // A lock of its own, on a file of its own: refused while any holder lives.
  bool held = Flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  ::close(fd);  // drops what it took
  return held;
}

}  // namespace platform

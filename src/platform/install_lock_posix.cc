#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstring>

#include "platform/install_lock.h"

namespace platform {
namespace {

class PosixInstallLock : public InstallLock {
 public:
  explicit PosixInstallLock(int fd) : fd_(fd) {}
  ~PosixInstallLock() override { ::close(fd_); }  // drops the lock

 private:
  int fd_;
};

}  // namespace

base::Result<std::unique_ptr<InstallLock>> TryLockInstall(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return base::Fail(base::Errorf("open {}: {}", path, std::strerror(errno)));
  // flock belongs to the open file, not the process: a second launcher is
  // refused even when both run in one process (as in tests).
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    int err = errno;
    if (err == EINTR) continue;
    ::close(fd);
    if (err == EWOULDBLOCK) return std::unique_ptr<InstallLock>();
    return base::Fail(base::Errorf("lock {}: {}", path, std::strerror(err)));
  }
  return std::unique_ptr<InstallLock>(new PosixInstallLock(fd));
}

}  // namespace platform

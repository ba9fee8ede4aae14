/*
 * Creates the key file on POSIX systems, writes and flushes it, and removes it again if a step
 * after the creation fails.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "tools/publish/key_file.h"

namespace publish {

base::Status WriteNewKeyFile(const std::string& path, std::string_view pem) {
  // O_EXCL makes the existence test and the creation one step, so a file that appears in between
  // is not overwritten.
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    if (errno == EEXIST)
      return base::Fail(base::Errorf("{}: already exists; not overwriting a key", path));
    return base::Fail(base::Errorf("{}: {}", path, std::strerror(errno)));
  }
  // The mode is set again: the creation mask may have taken bits away.
  bool ok = fchmod(fd, 0600) == 0 &&
            write(fd, pem.data(), pem.size()) == static_cast<ssize_t>(pem.size()) && fsync(fd) == 0;
  int writeErrno = errno;
  // close comes first in the expression so that an earlier failure can't skip it.
  ok = close(fd) == 0 && ok;
  if (!ok) {
    unlink(path.c_str());
    return base::Fail(base::Errorf("{}: {}", path, std::strerror(writeErrno)));
  }
  return {};
}

}  // namespace publish

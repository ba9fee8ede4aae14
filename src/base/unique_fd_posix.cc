/*
 * Closes the held descriptor on destruction and before a move assignment replaces it; assigning to
 * itself changes nothing.
 */
#include <unistd.h>

#include <utility>

#include "base/unique_fd.h"

namespace base {

UniqueFd::~UniqueFd() {
  if (fd_ >= 0) ::close(fd_);
}

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

}  // namespace base

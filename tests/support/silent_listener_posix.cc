/*
 * Sets up the listener in the constructor and holds all its sockets until destruction.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "support/silent_listener.h"

namespace support {

SilentListener::SilentListener(bool fill) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  listener_ = fd;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  // The port in `a` is still 0, so the kernel picks one, and getsockname stores it for the fillers
  // below.
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, fill ? 0 : 16) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    ADD_FAILURE() << "silent listener: " << std::strerror(errno);
  }
  port_ = ntohs(a.sin_port);
  for (int i = 0; fill && i < 2; ++i) {
    // Non-blocking, as a connect that finds the backlog full would otherwise hang the constructor.
    // The fillers stay open to keep their places.
    int c = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a);
    fillers_.push_back(c);
  }
}

SilentListener::~SilentListener() {
  for (long long c : fillers_) close(static_cast<int>(c));
  close(static_cast<int>(listener_));
}

}  // namespace support

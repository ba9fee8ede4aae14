/*
 * Asks getpeername, which fails until the TCP connection is established; the address it fills in
 * is discarded.
 */
#include <sys/socket.h>
#include <unistd.h>

#include "update/socket.h"

namespace update {

bool SocketHasPeer(curl_socket_t fd) {
  sockaddr_storage peer{};
  socklen_t len = sizeof peer;
  return getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) == 0;
}

int CloseSocket(curl_socket_t fd) { return close(fd); }

}  // namespace update

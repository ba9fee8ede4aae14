/*
 * Does the same through Winsock, where the address length is an int and sockets need closesocket.
 */
#include <winsock2.h>
#include <ws2tcpip.h>

#include "update/socket.h"

namespace update {

bool SocketHasPeer(curl_socket_t fd) {
  sockaddr_storage peer{};
  int len = sizeof peer;
  return getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) == 0;
}

int CloseSocket(curl_socket_t fd) { return closesocket(fd); }

}  // namespace update

/*
 * Sets up the listener in the constructor, with Winsock started first, and holds all its sockets
 * until destruction.
 */
#include <winsock2.h>
#include <ws2tcpip.h>
// After winsock2.h, which must come first.
#include <gtest/gtest.h>
#include <windows.h>

#include "base/wide_path.h"
#include "support/silent_listener.h"

namespace support {

SilentListener::SilentListener(bool fill) {
  WSADATA data;
  // Winsock counts these calls; the destructor's WSACleanup gives this one back.
  if (WSAStartup(MAKEWORD(2, 2), &data) != 0) {
    ADD_FAILURE() << "silent listener: WSAStartup failed";
    return;
  }
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  listener_ = static_cast<long long>(s);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int len = sizeof a;
  // The port in `a` is still 0, so the system picks one, and getsockname stores it for the fillers
  // below.
  if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(s, fill ? 0 : 16) != 0 ||
      getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    ADD_FAILURE() << "silent listener: "
                  << base::SystemMessage(static_cast<uint32_t>(WSAGetLastError()));
  }
  port_ = ntohs(a.sin_port);
  for (int i = 0; fill && i < 2; ++i) {
    SOCKET c = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    u_long nonBlocking = 1;
    // Without this, a connect that finds the backlog full would block the constructor.
    ioctlsocket(c, FIONBIO, &nonBlocking);
    connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a);
    fillers_.push_back(static_cast<long long>(c));
  }
}

SilentListener::~SilentListener() {
  for (long long c : fillers_) closesocket(static_cast<SOCKET>(c));
  // Still -1 when Winsock didn't start and no socket was made.
  if (listener_ != -1) closesocket(static_cast<SOCKET>(listener_));
  WSACleanup();
}

}  // namespace support

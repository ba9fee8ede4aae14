// The two socket calls the HTTP transfer makes itself: whether a socket has
// finished TCP set-up, and closing it. System implementation in
// socket_posix.cc; any thread.
#pragma once

#include <curl/curl.h>

namespace update {

// True once `fd` is connected to a peer.
bool SocketHasPeer(curl_socket_t fd);

// Closes `fd`; 0 on success, as curl's close-socket callback expects.
int CloseSocket(curl_socket_t fd);

}  // namespace update

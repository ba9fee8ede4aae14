// A socket listening on 127.0.0.1 whose connections are never accepted. With
// `fill` the backlog is taken up first, so further connection attempts stall
// before TCP is set up; without it the system completes them and the peer
// just never says anything. A failure to set it up fails the running test.
// One thread at a time.
#pragma once

#include <vector>

namespace support {

class SilentListener {
 public:
  explicit SilentListener(bool fill);
  ~SilentListener();
  SilentListener(const SilentListener&) = delete;
  SilentListener& operator=(const SilentListener&) = delete;

  int port() const { return port_; }

 private:
  // Sockets as the system numbers them (descriptors, or SOCKETs on Windows).
  long long listener_ = -1;
  int port_ = 0;
  std::vector<long long> fillers_;
};

}  // namespace support

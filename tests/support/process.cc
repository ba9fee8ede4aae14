/*
 * Polls a freshly started server until its port answers, its process ends or the time is up.
 */
#include "support/process.h"

#include <thread>

namespace support {

base::Status WaitForPort(int port, ChildProcess& child, std::chrono::milliseconds timeout) {
  auto giveUp = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // Checked before the port, so an ended child is reported even when something else listens
    // there.
    if (!child.Running()) return base::Fail(base::Error("the process ended while starting"));
    if (AcceptsConnections(port)) return {};
    if (std::chrono::steady_clock::now() >= giveUp) {
      return base::Fail(
          base::Errorf("nothing listens on port {} after {} ms", port, timeout.count()));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace support

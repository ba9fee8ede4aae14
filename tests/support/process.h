// Child processes and ports for the servers that tests start on 127.0.0.1.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "base/error.h"

namespace support {

// A port on 127.0.0.1 that was free a moment ago (the kernel's pick for port
// 0). Another process may take it before the caller binds it: retry then.
base::Result<int> FreePort();

// A child process started from an absolute path, its standard output and
// error appended to a file. Stopped (SIGTERM, SIGKILL after 5 s) and reaped at
// destruction. One thread at a time.
class ChildProcess {
 public:
  static base::Result<ChildProcess> Spawn(const std::vector<std::string>& argv,
                                          const std::filesystem::path& output);
  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ~ChildProcess();

  pid_t pid() const { return pid_; }
  // False once the child has ended (it is reaped then).
  bool Running();
  void Stop();

 private:
  explicit ChildProcess(pid_t pid) : pid_(pid) {}
  pid_t pid_ = -1;
};

// Waits until 127.0.0.1:`port` accepts connections. Fails when the child
// ends first or `timeout` passes.
base::Status WaitForPort(int port, ChildProcess& child, std::chrono::milliseconds timeout);

// The whole content of a file, or empty if it can't be read.
std::string ReadText(const std::filesystem::path& path);

}  // namespace support

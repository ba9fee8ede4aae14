// Programs that tests run: to their end with the output captured, or in the
// background (servers, a launcher killed midway), and ports on 127.0.0.1 for
// the servers. Environment entries are "NAME=value"; each replaces the
// variable of that name for the child ("NAME=" sets it empty).
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "base/error.h"

namespace support {

// A port on 127.0.0.1 that was free a moment ago (the kernel's pick for port
// 0). Another process may take it before the caller binds it: retry then.
base::Result<int> FreePort();

struct ProcessResult {
  int status = -1;     // exit status; -1 when killed, ended by a signal or not started
  std::string output;  // standard output, with standard error when merged
  std::string errors;  // standard error when kept apart
};

enum class Streams { kApart, kMerged };

// Runs `argv` (argv[0] an absolute path) with standard input from the null
// device, waiting at most `timeout` (then it is killed). Any thread.
ProcessResult RunProcess(const std::vector<std::string>& argv,
                         const std::vector<std::string>& env = {},
                         Streams streams = Streams::kApart,
                         std::chrono::milliseconds timeout = std::chrono::seconds(120));

// A child process started from an absolute path, its standard output and
// error appended to `output` (discarded when empty). Stopped (SIGTERM, SIGKILL
// after 5 s; on Windows terminated at once) and reaped at destruction. One
// thread at a time.
class ChildProcess {
 public:
  static base::Result<ChildProcess> Spawn(const std::vector<std::string>& argv,
                                          const std::filesystem::path& output,
                                          const std::vector<std::string>& env = {});
  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ~ChildProcess();

  int pid() const { return pid_; }
  // False once the child has ended (it is reaped then).
  bool Running();
  void Stop();
  // SIGKILL (TerminateProcess) now, and reap.
  void Kill();
  // Waits for the end: the exit status, -1 when killed or ended by a signal.
  int Wait();

 private:
  friend ProcessResult RunProcess(const std::vector<std::string>&, const std::vector<std::string>&,
                                  Streams, std::chrono::milliseconds);
  explicit ChildProcess(int pid, void* handle = nullptr) : pid_(pid), handle_(handle) {}
  void Reaped(int waitStatus);
  int pid_ = -1;
  void* handle_ = nullptr;  // the process handle on Windows
  int status_ = -1;
};

// Whether 127.0.0.1:`port` accepts a connection now.
bool AcceptsConnections(int port);

// Waits until 127.0.0.1:`port` accepts connections. Fails when the child
// ends first or `timeout` passes.
base::Status WaitForPort(int port, ChildProcess& child, std::chrono::milliseconds timeout);

}  // namespace support

// The process's one logger: each entry is one line, "YYYY/MM/DD HH:MM:SS message",
// in local time, written whole with a single write to the log file and, in
// headless mode, then to standard output. Safe to call from any thread.
#pragma once

#include <fmt/format.h>

#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace base {

class Logger {
 public:
  // Writes to `fd` (may be -1: dropped) and, when `to_stdout`, to fd 1 as well.
  // Takes ownership of `fd`.
  Logger(int fd, bool to_stdout);
  ~Logger();
  Logger(const Logger&) = delete;
  Logger& operator=(const Logger&) = delete;

  void Log(std::string_view message);
  template <typename... Args>
  void Logf(fmt::format_string<Args...> f, Args&&... args) {
    Log(fmt::format(f, std::forward<Args>(args)...));
  }

 private:
  std::mutex mu_;
  int fd_;
  bool to_stdout_;
};

// Opens the launcher log at `path`: a file over 2 MiB is first moved to
// path + ".1" (replacing it); the file is opened for appending (0644). When it
// can't be opened, file output is dropped silently.
std::unique_ptr<Logger> OpenLog(const std::string& path, bool headless);

}  // namespace base

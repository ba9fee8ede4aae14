// The process's one logger: each entry is one line, "YYYY/MM/DD HH:MM:SS message",
// in local time, written whole with a single write to the log file and, in
// headless mode, then to standard output. Safe to call from any thread. The
// writing and the clock are the system's (log_posix.cc, log_win32.cc).
#pragma once

#include <fmt/format.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace base {

class Logger {
 public:
  // Writes to `fd` (may be -1: dropped) and, when `toStdout`, to fd 1 as well.
  // Takes ownership of `fd`.
  Logger(int fd, bool toStdout);
  ~Logger();
  Logger(const Logger&) = delete;
  Logger& operator=(const Logger&) = delete;

  void Log(std::string_view message);
  // Called before each line goes to standard output, under the logger's
  // lock: a progress line on the same terminal steps aside. Set before
  // other threads log; `f` must not log.
  void SetBeforeStdout(std::function<void()> f) { before_stdout_ = std::move(f); }
  template <typename... Args>
  void Logf(fmt::format_string<Args...> f, Args&&... args) {
    Log(fmt::format(f, std::forward<Args>(args)...));
  }

 private:
  // "YYYY/MM/DD HH:MM:SS" now, in local time.
  static std::string Timestamp();
  // Writes the whole line to the file and, when asked, to standard output.
  void Emit(std::string_view line);

  std::mutex mu_;
  int fd_;
  bool to_stdout_;
  std::function<void()> before_stdout_;
};

// Opens the launcher log at `path`: a file over 2 MiB is first moved to
// path + ".1" (replacing it); the file is opened for appending (0644). When it
// can't be opened, file output is dropped silently.
std::unique_ptr<Logger> OpenLog(const std::string& path, bool headless);

// A descriptor for appending to `path` (created 0644), for a Logger; -1 when
// it can't be opened.
int OpenAppend(const std::string& path);

}  // namespace base

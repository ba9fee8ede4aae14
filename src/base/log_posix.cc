#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

#include "base/log.h"

namespace base {
namespace {

bool WriteAll(int fd, std::string_view s) {
  while (!s.empty()) {
    ssize_t n = ::write(fd, s.data(), s.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    s.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

}  // namespace

Logger::Logger(int fd, bool toStdout) : fd_(fd), to_stdout_(toStdout) {}

Logger::~Logger() {
  if (fd_ >= 0) ::close(fd_);
}

std::string Logger::Timestamp() {
  struct timespec ts {};
  clock_gettime(CLOCK_REALTIME, &ts);
  struct tm tm {};
  localtime_r(&ts.tv_sec, &tm);
  // tm_year counts from 1900 and tm_mon from 0, so 124 and 0 print as 2024/01.
  return fmt::format("{:04}/{:02}/{:02} {:02}:{:02}:{:02}", tm.tm_year + 1900, tm.tm_mon + 1,
                     tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

void Logger::Emit(std::string_view line) {
  if (fd_ >= 0) (void)WriteAll(fd_, line);
  // A mirror that failed once (its reader gone, its disk full) is dropped:
  // it costs the copy on the terminal, never the run or the log file.
  if (to_stdout_ && !WriteAll(STDOUT_FILENO, line)) to_stdout_ = false;
}

int OpenAppend(const std::string& path) {
  // O_APPEND puts each write at the current end of the file; O_CLOEXEC keeps the descriptor out of
  // programs started by exec.
  return ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
}

}  // namespace base

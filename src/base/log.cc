#include "base/log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace base {
namespace {

void WriteAll(int fd, std::string_view s) {
  while (!s.empty()) {
    ssize_t n = ::write(fd, s.data(), s.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    s.remove_prefix(static_cast<size_t>(n));
  }
}

}  // namespace

Logger::Logger(int fd, bool to_stdout) : fd_(fd), to_stdout_(to_stdout) {}

Logger::~Logger() {
  if (fd_ >= 0) ::close(fd_);
}

void Logger::Log(std::string_view message) {
  struct timespec ts {};
  clock_gettime(CLOCK_REALTIME, &ts);
  struct tm tm {};
  localtime_r(&ts.tv_sec, &tm);
  std::string line = fmt::format("{:04}/{:02}/{:02} {:02}:{:02}:{:02} ", tm.tm_year + 1900,
                                 tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  line.append(message);
  if (line.empty() || line.back() != '\n') line.push_back('\n');
  std::lock_guard lock(mu_);
  if (fd_ >= 0) WriteAll(fd_, line);
  if (to_stdout_) WriteAll(STDOUT_FILENO, line);
}

std::unique_ptr<Logger> OpenLog(const std::string& path, bool headless) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 && st.st_size > 2 * 1024 * 1024) {
    (void)::rename(path.c_str(), (path + ".1").c_str());
  }
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  return std::make_unique<Logger>(fd, headless);
}

}  // namespace base

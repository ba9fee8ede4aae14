/*
 * Builds each entry as a complete timestamped line before writing it, and moves an oversized log
 * aside on opening.
 */
#include "base/log.h"

#include "base/fs.h"

namespace base {

void Logger::Log(std::string_view message) {
  std::string line = Timestamp();
  line.push_back(' ');
  line.append(message);
  if (line.empty() || line.back() != '\n') line.push_back('\n');
  // Taken after the timestamp, so lines from two threads can land slightly out of order.
  std::lock_guard lock(mu_);
  if (to_stdout_ && before_stdout_) before_stdout_();
  Emit(line);
}

std::unique_ptr<Logger> OpenLog(const std::string& path, bool headless) {
  if (auto fi = RealFS().Stat(path); fi && fi->size > 2 * 1024 * 1024) {
    (void)RealFS().Rename(path, path + ".1");
  }
  return std::make_unique<Logger>(OpenAppend(path), headless);
}

}  // namespace base

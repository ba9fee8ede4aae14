#include <io.h>
#include <windows.h>

#include "base/log.h"
#include "base/wide_path.h"

namespace base {
namespace {

void WriteAll(HANDLE h, std::string_view s) {
  if (h == nullptr || h == INVALID_HANDLE_VALUE) return;
  DWORD mode = 0;
  if (GetConsoleMode(h, &mode)) {
    // A console shows UTF-16 whatever its code page.
    std::wstring w = Widen(s);
    DWORD n = 0;
    WriteConsoleW(h, w.data(), static_cast<DWORD>(w.size()), &n, nullptr);
    return;
  }
  while (!s.empty()) {
    DWORD n = 0;
    if (!WriteFile(h, s.data(), static_cast<DWORD>(s.size()), &n, nullptr) || n == 0) return;
    s.remove_prefix(n);
  }
}

}  // namespace

Logger::Logger(int fd, bool to_stdout) : fd_(fd), to_stdout_(to_stdout) {}

Logger::~Logger() {
  if (fd_ >= 0) _close(fd_);
}

std::string Logger::Timestamp() {
  SYSTEMTIME t{};
  GetLocalTime(&t);
  return fmt::format("{:04}/{:02}/{:02} {:02}:{:02}:{:02}", t.wYear, t.wMonth, t.wDay, t.wHour,
                     t.wMinute, t.wSecond);
}

void Logger::Emit(std::string_view line) {
  if (fd_ >= 0) WriteAll(reinterpret_cast<HANDLE>(_get_osfhandle(fd_)), line);
  if (to_stdout_) WriteAll(GetStdHandle(STD_OUTPUT_HANDLE), line);
}

int OpenAppend(const std::string& path) {
  // Append-only access: every write lands at the end, even with another
  // writer. Others may read, rotate or delete the log while it is open.
  HANDLE h = CreateFileW(WidePath(path).c_str(), FILE_APPEND_DATA,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return -1;
  int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), 0);
  if (fd < 0) CloseHandle(h);
  return fd;
}

}  // namespace base

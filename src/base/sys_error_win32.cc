/*
 * Turns a Windows error code into text and, in SysError, into an error kind that callers can test
 * without knowing the code.
 */
#include <fmt/format.h>
#include <windows.h>

#include "base/native_path.h"
#include "base/sys_error.h"
#include "base/wide_path.h"

namespace base {

std::string SystemMessage(uint32_t code) {
  wchar_t* buf = nullptr;
  // With ALLOCATE_BUFFER the system stores a pointer to its own buffer in `buf`, hence the cast of
  // its address and the LocalFree below. IGNORE_INSERTS leaves placeholders such as "%1" alone, as
  // there are no arguments to fill them.
  DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  std::wstring text = n && buf ? std::wstring(buf, n) : std::wstring();
  if (buf) LocalFree(buf);
  while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' ' ||
                           text.back() == L'.'))
    text.pop_back();
  // A code without a system text still gives a readable message.
  if (text.empty()) return fmt::format("error {}", code);
  return Narrow(text);
}

std::string SystemText(uint32_t code) { return SystemMessage(code); }

Error SysError(std::string_view op, std::string_view path, uint32_t code) {
  DWORD err = code;
  bool notFound = err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND;
  return Error(fmt::format("{} {}: {}", op, ShownPath(path), SystemMessage(err)),
               notFound                                                  ? ErrorKind::kNotFound
               : err == ERROR_DISK_FULL || err == ERROR_HANDLE_DISK_FULL ? ErrorKind::kNoSpace
                                                                         : ErrorKind::kGeneric);
}

}  // namespace base

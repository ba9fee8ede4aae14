/*
 * Gives the Windows answers, telling Wine apart at run time.
 */
#include <windows.h>

#include <algorithm>

#include "base/wide_path.h"
#include "support/system.h"

namespace support {

bool OnWindows() { return true; }

bool UnderWine() {
  // Wine's ntdll has an export of its own that Windows' lacks.
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

bool SetModifiedTime(const std::string& path, int64_t mtimeNs) {
  // FILE_FLAG_BACKUP_SEMANTICS lets this open folders as well as files.
  HANDLE h = CreateFileW(base::WidePath(path).c_str(), FILE_WRITE_ATTRIBUTES,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  // 100 ns ticks since 1601.
  uint64_t ticks = static_cast<uint64_t>(mtimeNs / 100 + 116444736000000000LL);
  // FILETIME holds the low 32 bits first, then the high ones.
  FILETIME t{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
  // The null pointers leave the creation and access times as they are.
  bool ok = SetFileTime(h, nullptr, nullptr, &t) != 0;
  CloseHandle(h);
  return ok;
}

std::string SystemPath(std::string path) {
  std::ranges::replace(path, '/', '\\');
  return path;
}

std::string NoSuchFileText() { return ""; }

}  // namespace support

/*
 * Creates the key file through the Win32 API, writes and flushes it, and deletes it again when
 * writing or flushing fails.
 */
#include <windows.h>

#include "base/wide_path.h"
#include "tools/publish/key_file.h"

namespace publish {

// Windows has no mode bits: the new file takes its folder's permissions.
base::Status WriteNewKeyFile(const std::string& path, std::string_view pem) {
  std::wstring w = base::WidePath(path);
  // CREATE_NEW fails if the file exists, with no gap between test and creation. Share mode 0 keeps
  // others from opening the file until the handle is closed.
  HANDLE h =
      CreateFileW(w.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    DWORD err = GetLastError();
    if (err == ERROR_FILE_EXISTS)
      return base::Fail(base::Errorf("{}: already exists; not overwriting a key", path));
    return base::Fail(base::Errorf("{}: {}", path, base::SystemMessage(err)));
  }
  DWORD n = 0;
  bool ok = WriteFile(h, pem.data(), static_cast<DWORD>(pem.size()), &n, nullptr) &&
            n == pem.size() && FlushFileBuffers(h);
  DWORD err = GetLastError();
  CloseHandle(h);
  if (!ok) {
    // The handle is closed by now; with share mode 0 the file couldn't be deleted while it was
    // open.
    DeleteFileW(w.c_str());
    return base::Fail(base::Errorf("{}: {}", path, base::SystemMessage(err)));
  }
  return {};
}

}  // namespace publish

#include <windows.h>

#include "base/wide_path.h"
#include "platform/install_lock.h"

namespace platform {
namespace {

class WinInstallLock : public InstallLock {
 public:
  explicit WinInstallLock(HANDLE h) : h_(h) {}
  ~WinInstallLock() override { CloseHandle(h_); }  // drops the lock

 private:
  HANDLE h_;
};

}  // namespace

base::Result<std::unique_ptr<InstallLock>> TryLockInstall(const std::string& path) {
  // The file opened with no sharing is the lock: a second open fails until
  // this handle closes, which the system does when the process ends. The
  // handle is not inherited, so the game doesn't hold it.
  HANDLE h = CreateFileW(base::WidePath(path).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                         OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    DWORD err = GetLastError();
    if (err == ERROR_SHARING_VIOLATION) return std::unique_ptr<InstallLock>();
    return base::Fail(base::Errorf("open {}: {}", base::ShownPath(path), base::SystemMessage(err)));
  }
  return std::unique_ptr<InstallLock>(new WinInstallLock(h));
}

}  // namespace platform

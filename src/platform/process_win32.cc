#include <windows.h>

#include "base/wide_path.h"
#include "platform/command_line.h"
#include "platform/process.h"

namespace platform {

base::Result<std::string> ExecutablePath() {
  std::wstring buf(512, L'\0');
  while (true) {
    DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0)
      return base::Fail(
          base::Errorf("GetModuleFileNameW: {}", base::SystemMessage(GetLastError())));
    if (n < buf.size()) {
      buf.resize(n);
      break;
    }
    buf.resize(buf.size() * 2);
  }
  std::string path = base::Narrow(buf);
  if (path.starts_with("\\\\?\\UNC\\")) {
    path = "\\\\" + path.substr(8);
  } else if (path.starts_with("\\\\?\\")) {
    path = path.substr(4);
  }
  return path;
}

base::Result<int> StartDetached(const std::string& program, const std::vector<std::string>& args,
                                const std::string& workdir) {
  std::wstring cmd = base::Widen(JoinCommandLine(base::ShownPath(program), args));
  // Plain paths: not every system takes the long-path prefix for a program or
  // its working folder.
  std::wstring app = base::Widen(base::ShownPath(program));
  std::wstring dir = base::Widen(base::ShownPath(workdir));
  // Standard handles are not passed on: a detached process has none, which
  // its runtime treats as the null device.
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(app.c_str(), cmd.data(), nullptr, nullptr, FALSE,
                      CREATE_NEW_PROCESS_GROUP | DETACHED_PROCESS | CREATE_UNICODE_ENVIRONMENT,
                      nullptr, dir.c_str(), &si, &pi)) {
    return base::Fail(base::Errorf("CreateProcess {}: {}", base::ShownPath(program),
                                   base::SystemMessage(GetLastError())));
  }
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);  // no handle kept: the game outlives the launcher
  return static_cast<int>(pi.dwProcessId);
}

}  // namespace platform

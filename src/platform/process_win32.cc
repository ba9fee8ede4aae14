/*
 * Finds the running executable's path and starts the game detached through CreateProcessW. A start
 * first opens the null device, then names those handles in an attribute list as the ones to
 * inherit, then creates the process, and closes the launcher's copies whether or not that worked.
 * The descriptor parameter is ignored, as OpenGameLock gives only -1 on Windows.
 */
#include <windows.h>

#include <vector>

#include "base/wide_path.h"
#include "platform/command_line.h"
#include "platform/process.h"

namespace platform {

base::Result<std::string> ExecutablePath() {
  std::wstring buf(512, L'\0');
  while (true) {
    // A path that doesn't fit is cut and the buffer's size returned, so only a smaller result is
    // complete. A path of 600 characters returns 512 at first, then 600 once the buffer has 1024.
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
  // The longer prefix is tested first because the shorter one matches it too: \\?\UNC\server\share
  // becomes \\server\share, and \\?\C:\dir becomes C:\dir.
  if (path.starts_with("\\\\?\\UNC\\")) {
    path = "\\\\" + path.substr(8);
  } else if (path.starts_with("\\\\?\\")) {
    path = path.substr(4);
  }
  return path;
}

base::Result<int> StartDetached(const std::string& program, const std::vector<std::string>& args,
                                const std::string& workdir, int) {
  std::wstring cmd = base::Widen(JoinCommandLine(base::ShownPath(program), args));
  // Plain paths: not every system takes the long-path prefix for a program or
  // its working folder.
  std::wstring app = base::Widen(base::ShownPath(program));
  std::wstring dir = base::Widen(base::ShownPath(workdir));
  // The game gets the null device as its standard handles, explicitly: left
  // unset, it would find whatever the launcher's own handles were. Those
  // handles, and no other of the launcher's, are inherited.
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  auto openNul = [&](DWORD access) {
    return CreateFileW(L"NUL", access, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                       OPEN_EXISTING, 0, nullptr);
  };
  HANDLE nulIn = openNul(GENERIC_READ);
  HANDLE nulOut = openNul(GENERIC_WRITE);
  auto closeNul = [&] {
    if (nulIn != INVALID_HANDLE_VALUE) CloseHandle(nulIn);
    if (nulOut != INVALID_HANDLE_VALUE) CloseHandle(nulOut);
  };
  if (nulIn == INVALID_HANDLE_VALUE || nulOut == INVALID_HANDLE_VALUE) {
    DWORD err = GetLastError();
    closeNul();
    return base::Fail(base::Errorf("open NUL: {}", base::SystemMessage(err)));
  }
  HANDLE inherited[] = {nulIn, nulOut};
  SIZE_T size = 0;
  // This call is expected to fail: it only reports the bytes a list of one attribute needs.
  InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  std::vector<char> attributes(size);
  auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attributes.data());
  if (!InitializeProcThreadAttributeList(list, 1, 0, &size) ||
      !UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited,
                                 sizeof inherited, nullptr, nullptr)) {
    DWORD err = GetLastError();
    closeNul();
    return base::Fail(base::Errorf("process attributes: {}", base::SystemMessage(err)));
  }
  STARTUPINFOEXW si{};
  // The size of the extended structure, which goes with EXTENDED_STARTUPINFO_PRESENT below;
  // without that flag the attribute list would be ignored.
  si.StartupInfo.cb = sizeof si;
  si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  si.StartupInfo.hStdInput = nulIn;
  si.StartupInfo.hStdOutput = nulOut;
  si.StartupInfo.hStdError = nulOut;
  si.lpAttributeList = list;
  PROCESS_INFORMATION pi{};
  // CreateProcessW may write into the command line, hence the mutable buffer. Inheritance must be
  // on for the handle list to work; the list then narrows it to the two null handles.
  BOOL started = CreateProcessW(app.c_str(), cmd.data(), nullptr, nullptr, TRUE,
                                CREATE_NEW_PROCESS_GROUP | DETACHED_PROCESS |
                                    CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT,
                                nullptr, dir.c_str(), &si.StartupInfo, &pi);
  // Read before the cleanup calls, which may overwrite it.
  DWORD err = GetLastError();
  DeleteProcThreadAttributeList(list);
  closeNul();
  if (!started) {
    return base::Fail(
        base::Errorf("CreateProcess {}: {}", base::ShownPath(program), base::SystemMessage(err)));
  }
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);  // no handle kept: the game outlives the launcher
  return static_cast<int>(pi.dwProcessId);
}

}  // namespace platform

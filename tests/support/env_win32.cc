#include <stdlib.h>
#include <windows.h>

#include "base/wide_path.h"
#include "support/env.h"

namespace support {

// Both copies of the environment: the C runtime's, which getenv reads, and
// the process's, which the system's calls and started programs see.
void ScopedEnv::Put(const std::string& name, const std::optional<std::string>& value) {
  std::wstring wideName = base::Widen(name);
  if (value) {
    std::wstring wideValue = base::Widen(*value);
    // The runtime drops a variable set to "": the system's copy keeps it.
    _wputenv_s(wideName.c_str(), wideValue.c_str());
    SetEnvironmentVariableW(wideName.c_str(), wideValue.c_str());
  } else {
    _wputenv_s(wideName.c_str(), L"");
    SetEnvironmentVariableW(wideName.c_str(), nullptr);
  }
}

}  // namespace support

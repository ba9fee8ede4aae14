#include <stdlib.h>
#include <windows.h>

#include <ranges>

#include "base/wide_path.h"
#include "support/env.h"

namespace support {

namespace {

// Both copies of the environment: the C runtime's, which getenv reads, and
// the process's, which the system's calls and started programs see.
void Put(const std::string& name, const std::optional<std::string>& value) {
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

}  // namespace

void ScopedEnv::Set(const std::string& name, std::optional<std::string> value) {
  const char* old = getenv(name.c_str());
  saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
  Put(name, value);
}

ScopedEnv::~ScopedEnv() {
  // Newest first, so a name set twice ends with its original value.
  for (const auto& [name, value] : std::views::reverse(saved_)) Put(name, value);
}

}  // namespace support

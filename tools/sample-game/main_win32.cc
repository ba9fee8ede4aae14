// A stand-in for the game in tests and demos: proves which version was
// installed and with which arguments it was started. Prints
// "Vantorra sample game <version>" and its arguments; with SAMPLE_GAME_LOG set,
// appends "<version>\t<arg>...\n" to that file. The version is read from
// version.txt beside the executable. Exits 1 when it can't read it or can't log.
// On Windows, with SAMPLE_GAME_STDIO set, it also writes to that file what its
// standard input, output and error are ("nul", "console", "pipe", "file",
// "none"): the launcher is to give it the null device.
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <cstdio>
#include <string>
#include <string_view>

#include "base/wide_path.h"

namespace {

std::wstring ExecutableDir() {
  std::wstring buf(32768, L'\0');
  DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
  buf.resize(n);
  size_t sep = buf.find_last_of(L"\\/");
  return sep == std::wstring::npos ? L"." : buf.substr(0, sep);
}

bool ReadVersion(const std::wstring& path, std::string& version) {
  HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  char buf[256];
  DWORD n = 0;
  bool ok = ReadFile(h, buf, sizeof buf, &n, nullptr);
  CloseHandle(h);
  if (!ok) return false;
  version.assign(buf, n);
  while (!version.empty() && std::string_view(" \t\r\n").find(version.back()) != std::string::npos)
    version.pop_back();
  return true;
}

std::string Kind(DWORD which) {
  HANDLE h = GetStdHandle(which);
  if (h == nullptr || h == INVALID_HANDLE_VALUE) return "none";
  DWORD mode = 0;
  switch (GetFileType(h)) {
    case FILE_TYPE_CHAR:
      return GetConsoleMode(h, &mode) ? "console" : "nul";
    case FILE_TYPE_PIPE:
      return "pipe";
    case FILE_TYPE_DISK:
      return "file";
    default:
      return "unknown";
  }
}

// Appends `text` to the file the environment variable `name` names, if set.
bool AppendTo(const wchar_t* name, const std::string& text) {
  wchar_t path[32768];
  DWORD n = GetEnvironmentVariableW(name, path, 32768);
  if (n == 0 || n >= 32768) return true;
  // One append: lines of games started together don't mix.
  HANDLE h = CreateFileW(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_ALWAYS, 0, nullptr);
  DWORD written = 0;
  bool ok = h != INVALID_HANDLE_VALUE &&
            WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
            written == text.size();
  if (!ok)
    std::fprintf(stderr, "sample-game: %s: error %lu\n", base::Narrow(path).c_str(),
                 GetLastError());
  if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  return ok;
}

}  // namespace

int main() {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  std::wstring versionPath = ExecutableDir() + L"\\version.txt";
  std::string version;
  if (!ReadVersion(versionPath, version)) {
    std::fprintf(stderr, "sample-game: %s: error %lu\n", base::Narrow(versionPath).c_str(),
                 GetLastError());
    return 1;
  }
  std::printf("Vantorra sample game %s\n", version.c_str());
  std::string line = version;
  for (int i = 1; i < argc; ++i) {
    std::printf("argument %d: %s\n", i, base::Narrow(argv[i]).c_str());
    line += "\t" + base::Narrow(argv[i]);
  }
  line += "\n";
  std::fflush(stdout);

  std::string stdio = "in=" + Kind(STD_INPUT_HANDLE) + " out=" + Kind(STD_OUTPUT_HANDLE) +
                      " err=" + Kind(STD_ERROR_HANDLE) + "\n";
  if (!AppendTo(L"SAMPLE_GAME_STDIO", stdio) || !AppendTo(L"SAMPLE_GAME_LOG", line)) return 1;
  return 0;
}

/*
 * Converts between the program's UTF-8 paths and the UTF-16 ones Windows takes. Widen and Narrow
 * do the encoding for the rest; WidePath prepares a path for a system call, while ShownPath and
 * AbsolutePath give backslashed UTF-8 without adding the long-path prefix.
 */
#include <windows.h>

#include <string>
#include <string_view>

#include "base/fs.h"
#include "base/native_path.h"
#include "base/wide_path.h"

namespace base {

std::wstring Widen(std::string_view s) {
  if (s.empty()) return {};
  // The first call only measures, the second fills. Empty text has returned already, because the
  // system call rejects a length of 0.
  int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n);
  return out;
}

std::string Narrow(std::wstring_view s) {
  if (s.empty()) return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0, nullptr,
                              nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n, nullptr,
                      nullptr);
  return out;
}

namespace {

bool HasDrive(std::string_view p) {
  return p.size() >= 2 && p[1] == ':' &&
         ((p[0] >= 'A' && p[0] <= 'Z') || (p[0] >= 'a' && p[0] <= 'z'));
}

}  // namespace

std::wstring WidePath(std::string_view path) {
  std::string p(path);
  std::replace(p.begin(), p.end(), '\\', '/');
  // Already prefixed: only the separators change, and "." or ".." elements stay as they are.
  if (p.starts_with("//?/")) {
    std::replace(p.begin(), p.end(), '/', '\\');
    return Widen(p);
  }
  std::string prefix;
  // The slash matters: "C:a" is relative to the current folder of drive C and can't take the
  // prefix.
  if (HasDrive(p) && p.size() >= 3 && p[2] == '/') {
    // "\\?\" paths skip the system's cleaning: do it here.
    std::string rest = CleanPath(p.substr(2));
    // "C:/games/../a" has the rest "/a", giving "\\?\C:\a".
    prefix = "\\\\?\\" + p.substr(0, 2);
    p = rest;
  } else if (p.starts_with("//") && p.size() > 2 && p[2] != '/') {
    prefix = "\\\\?\\UNC";
    // Dropping one slash turns "//server/share/x" into "/server/share/x", which follows "UNC"
    // directly.
    p = CleanPath(p.substr(1));
  } else {
    // Relative paths stay unprefixed, since a prefixed path must be a full one.
    std::replace(p.begin(), p.end(), '/', '\\');
    return Widen(p);
  }
  std::replace(p.begin(), p.end(), '/', '\\');
  return Widen(prefix + p);
}

std::string ShownPath(std::string_view path) {
  std::string p(path);
  std::replace(p.begin(), p.end(), '/', '\\');
  return p;
}

std::string_view BaseName(std::string_view path) {
  size_t sep = path.find_last_of("/\\");
  return sep == std::string_view::npos ? path : path.substr(sep + 1);
}

Result<std::string> AbsolutePath(std::string_view path) {
  // The system resolves "." and ".." and the current drive and folder.
  std::wstring in = Widen(ShownPath(path.empty() ? "." : path));
  std::wstring out(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = GetFullPathNameW(in.c_str(), static_cast<DWORD>(out.size()), out.data(), nullptr);
    if (n == 0) {
      return Fail(Errorf("absolute path {}: {}", Quote(path), SystemMessage(GetLastError())));
    }
    // On success n leaves out the final null, so it is below the buffer's size. Otherwise n is the
    // size needed, null included, and the loop tries again with that.
    if (n < out.size()) {
      out.resize(n);
      break;
    }
    out.resize(n);
  }
  std::string abs = Narrow(out);
  // "C:\" keeps its separator; "C:\games\" loses it.
  while (abs.size() > 3 && abs.back() == '\\') abs.pop_back();
  return abs;
}

}  // namespace base

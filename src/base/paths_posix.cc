/*
 * Native paths on POSIX keep their spelling; a relative one is joined to the current folder and
 * then cleaned as text.
 */
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>

#include "base/fs.h"
#include "base/native_path.h"
#include "base/sys_error.h"

namespace base {

std::string ShownPath(std::string_view path) { return std::string(path); }

std::string_view BaseName(std::string_view path) {
  size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

Result<std::string> AbsolutePath(std::string_view path) {
  if (path.starts_with('/')) return CleanPath(path);
  std::string cwd(4096, '\0');
  // ERANGE means the buffer is too small: double it and ask again. Any other error is final.
  while (::getcwd(cwd.data(), cwd.size()) == nullptr) {
    if (errno != ERANGE)
      return Fail(Errorf("absolute path {}: {}", Quote(path), SystemText(errno)));
    cwd.resize(cwd.size() * 2);
  }
  // Drops the unused zero bytes, which would otherwise end up inside the joined path.
  cwd.resize(std::strlen(cwd.c_str()));
  return CleanPath(JoinPath(cwd, path));
}

}  // namespace base

#include <fmt/format.h>

#include <cerrno>
#include <cstring>

#include "base/sys_error.h"

namespace base {
namespace {

// The system's text for an error number. strerror looks it up in the
// locale's translations under a lock, which a fresh install's thousands of
// failed look-ups on all cores contend for (a 4,096-file plan: 5 ms of
// 35); the program never sets a locale, so the untranslated text is the same.
const char* ErrnoText(int err) {
  const char* text = ::strerrordesc_np(err);
  return text != nullptr ? text : std::strerror(err);
}

}  // namespace

std::string SystemText(uint32_t code) { return ErrnoText(static_cast<int>(code)); }

Error SysError(std::string_view op, std::string_view path, uint32_t code) {
  int err = static_cast<int>(code);
  return Error(fmt::format("{} {}: {}", op, path, ErrnoText(err)),
               err == ENOENT                    ? ErrorKind::kNotFound
               : err == ENOSPC || err == EDQUOT ? ErrorKind::kNoSpace
                                                : ErrorKind::kGeneric);
}

}  // namespace base

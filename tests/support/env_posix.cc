/*
 * Changes the calling process's own environment, replacing a variable that is already set.
 */
#include <stdlib.h>

#include "support/env.h"

namespace support {

void ScopedEnv::Put(const std::string& name, const std::optional<std::string>& value) {
  if (value) {
    setenv(name.c_str(), value->c_str(), 1);
  } else {
    unsetenv(name.c_str());
  }
}

}  // namespace support

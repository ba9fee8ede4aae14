#include "support/temp_dir.h"

#include <stdlib.h>

#include <cstdio>
#include <string>
#include <system_error>

namespace support {

TempDir::TempDir() {
  std::string tmpl = "/tmp/vl-test-XXXXXX";
  if (mkdtemp(tmpl.data()) == nullptr) {
    std::perror("mkdtemp");
    std::abort();
  }
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

}  // namespace support

#include "support/temp_dir.h"

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <system_error>

namespace support {

TempDir::TempDir() {
  // A random name that nobody has taken: create_directory says whether it made
  // the folder or found one.
  static thread_local std::mt19937_64 random{std::random_device{}()};
  std::error_code ec;
  auto base = std::filesystem::temp_directory_path(ec);
  for (int attempt = 0; !ec && attempt < 100; ++attempt) {
    auto candidate = base / fmt::format("vl-test-{:016x}", random());
    if (std::filesystem::create_directory(candidate, ec)) {
      path_ = candidate;
      return;
    }
  }
  std::fprintf(stderr, "can't make a temporary folder: %s\n", ec.message().c_str());
  std::abort();
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

}  // namespace support

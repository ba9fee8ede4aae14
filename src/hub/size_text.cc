#include "hub/size_text.h"

#include <fmt/format.h>

namespace hub {

std::string sizeText(int64_t bytes) {
  // fmt rounds the exact binary value, so 2.5 prints as 2 and 999.5 as 1000,
  // the same as printf.
  if (bytes < 1'000'000'000) return fmt::format("{:.0f} MB", static_cast<double>(bytes) / 1e6);
  return fmt::format("{:.1f} GB", static_cast<double>(bytes) / 1e9);
}

}  // namespace hub

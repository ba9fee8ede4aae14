// Standard Base64 (RFC 4648 alphabet with padding), strict: no white space,
// padding required, unused trailing bits must be zero.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace base {

std::string Base64Encode(std::string_view data);
// Nothing when `text` is not canonical padded standard Base64.
std::optional<std::string> Base64Decode(std::string_view text);

}  // namespace base

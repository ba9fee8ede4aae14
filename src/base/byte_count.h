// Byte counts as command lines and settings write them ("256K", "4M").
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace base {

// A byte count written in decimal with an optional K, M or G suffix (powers
// of 1024); nothing when malformed or out of range.
std::optional<uint64_t> ParseByteCount(std::string_view text);

}  // namespace base

// Deterministic test content: the same bytes for the same seed on every
// machine and every run. Any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace support {

// `n` pseudo-random, incompressible bytes.
std::string RandomBytes(size_t n, uint64_t seed);

// `n` bytes of word-like text that compresses well.
std::string TextBytes(size_t n, uint64_t seed);

}  // namespace support

// Deterministic game trees for benchmarks and tests: a few large packs,
// hundreds of medium files and thousands of small ones, with random,
// structured and text-like content. The same options give the same bytes on
// every machine. Errors name the path; call from one thread.
#pragma once

#include <cstdint>
#include <string>

#include "base/error.h"

namespace gengame {

// The kinds of content, from incompressible to very compressible.
enum class Content { kRandom, kStructured, kText };

// Fills `out` with `n` bytes of `kind`, deterministic for `seed`.
void Fill(Content kind, uint64_t seed, char* out, size_t n);

struct TreeStats {
  uint64_t files = 0;
  uint64_t bytes = 0;
};

// Writes a new tree of `size` bytes in about `files` files (0: chosen from
// the size) under `out`, which must be missing or empty.
base::Result<TreeStats> Generate(const std::string& out, uint64_t size, uint64_t files,
                                 uint64_t seed);

struct EditStats {
  uint64_t unchanged = 0;  // hard-linked (or copied) from the old tree
  uint64_t edited = 0;     // large files with insertions and overwrites
  uint64_t rewritten = 0;  // smaller files with new content
  uint64_t appended = 0;   // smaller files that grew at their end
  uint64_t renamed = 0;
  uint64_t removed = 0;
  uint64_t added = 0;
  uint64_t bytes = 0;      // size of the new tree
  uint64_t new_bytes = 0;  // bytes the old tree doesn't have: the pieces below
};

// Writes the next version of the tree `old` under `out` (missing or empty):
// most files unchanged and hard-linked to the old ones, so neither tree may
// be edited in place afterwards. With `pieces` (a missing or empty folder),
// every run of new bytes the edit wrote (an insertion, an overwrite, an
// appended tail, a rewritten or added file) is also written there as a file
// of its own: the least an update from `old` has to carry.
base::Result<EditStats> Edit(const std::string& old, const std::string& out, uint64_t seed,
                             const std::string& pieces = "");

}  // namespace gengame

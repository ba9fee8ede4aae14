// Checks a published output folder the way the launcher will trust it: the
// pointer's signature, the manifest against the pointer, every chunk blob
// against its hash and size, and the launcher artifact. Problems are collected,
// not returned as the first error, so one run shows everything that is wrong.
// Call from one thread; it runs its own workers.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tools/publish/progress.h"

namespace publish {

struct VerifyReport {
  std::vector<std::string> problems;  // one line each, naming the file
  std::string version;
  size_t files = 0;
  size_t chunks = 0;  // distinct blobs checked
  int64_t bytes = 0;  // total size of the game's files
};

// `publicKey` is the 32 raw bytes; `jobs` worker threads (0: one per core);
// `progress` is optional.
VerifyReport Verify(const std::string& outDir, const std::string& channel,
                    std::string_view publicKey, int jobs = 0, Progress* progress = nullptr);

}  // namespace publish

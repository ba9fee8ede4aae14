// How the real file system's OpenWrite files use memory and threads. Base
// only carries these; whoever writes many or large files at once sets them
// for what it writes (FileSystem::TuneWrites). The defaults write plainly:
// one buffer per file, written by the caller.
#pragma once

#include <cstddef>
#include <cstdint>

namespace base {

struct WriteTuning {
  size_t bufferBytes = 128 << 10;  // each file's buffer, the size of its writes; 4 KiB steps
  // Once this much of a file is written, a thread of its own writes its full
  // buffers while the caller fills the next (0: never).
  int64_t behindAfterBytes = 0;
  size_t ringBuffers = 2;  // buffers a file written behind holds at most
  // Buffers kept unused that a file written behind leaves to files that
  // start meanwhile, which would otherwise map new ones.
  size_t keptSpare = 0;
  size_t poolBuffers = 32;  // buffers kept for the next files
};

}  // namespace base

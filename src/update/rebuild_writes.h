// How the rebuild has the file system write its files (base::WriteTuning).
// It writes 16 files at once (Updater::writers_). Every file being written
// holds one buffer, a large one two or, from those the pool keeps unused, up
// to four, and each stays in the pool once touched. 128 KiB writes rebuild a
// game as fast as 256 KiB did (64 KiB: about a quarter slower). A file is
// written behind once 4 MiB of it is written: large enough for the packs,
// not for the many files of a few MiB that an update rewrites at once, whose
// second buffers would make its peak grow with the game. Written behind, a
// file's thread writes every full buffer it has in one call: this disk takes
// 512 KiB writes in three quarters of the time 128 KiB ones need (a fresh
// 1 GiB install: 0.09 s less after the download).
#pragma once

#include "base/write_tuning.h"

namespace update {

inline constexpr base::WriteTuning kRebuildWrites{
    .bufferBytes = 128 << 10,
    .behindAfterBytes = 4 << 20,
    .ringBuffers = 4,
    .keptSpare = 4,  // for files that start meanwhile
    .poolBuffers = 32,
};

}  // namespace update

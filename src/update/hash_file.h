// SHA-256 of a file on disk, as the up-to-date check, the hub and the
// self-update compare them.
#pragma once

#include <string>

#include "base/error.h"
#include "base/fs.h"
#include "base/heap.h"

namespace update {

// SHA-256 of a file's content, streamed to the end of the file. `buf` is
// scratch for the reads, made on first use: a caller hashing many files keeps
// one per thread, so no file costs fresh memory.
base::Result<std::string> hashFile(base::FileSystem& fs, const std::string& path);
base::Result<std::string> hashFile(base::FileSystem& fs, const std::string& path,
                                   base::PageBuffer& buf);

}  // namespace update

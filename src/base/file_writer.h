// The real file system's writer of new files (OpenWrite) on POSIX systems:
// whole blocks straight to the disk, a large file written behind by a thread
// of its own, buffers kept in one pool for the next files. Its tuning is the
// caller's (write_tuning.h). Used by fs_posix.cc.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/fs.h"
#include "base/unique_fd.h"
#include "base/write_tuning.h"

namespace base {

// The writer of a file just created, open for reading and writing at `fd`.
std::unique_ptr<WritableFile> NewFileWriter(UniqueFd fd, std::string path,
                                            const WriteTuning& tuning);
// The pool's buffers from now on; files already open keep theirs.
void TuneFileWriters(const WriteTuning& tuning);
// Hands the pool's unused buffers back to the system.
void ReleaseFileWriterBuffers();

// Writes all of `data` at the descriptor's position, through the cache.
Status WriteAllFd(int fd, std::string_view data, const std::string& path);

}  // namespace base

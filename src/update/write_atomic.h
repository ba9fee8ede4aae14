// How the engine replaces a small file whole.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "base/fs.h"

namespace update {

// Replaces `path` with a file (0644) that appears only once complete
// (base::WriteFileAtomic); the parent folder is created first. Nothing is
// flushed unless `durable`: then it is written to `<path>.part`, whose
// content reaches the disk before it is renamed onto `path`, and the rename
// before the call returns, so a power cut leaves the old file or the new
// one, whole.
// What the next start relies on (the install state, the installed
// manifest, the journal of what moved aside) is written durably; staged
// chunks and the release-notes cache are not worth a flush.
inline base::Status writeAtomic(base::FileSystem& fs, const std::string& path,
                                std::string_view data, bool durable = false) {
  return base::WriteFileAtomic(fs, path, data, durable);
}

}  // namespace update

// The signing key's file: created new, readable by its owner only. Any thread.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace publish {

// Writes `pem` to a new file at `path` (0600) and flushes it to the disk.
// Never replaces a file: "<path>: already exists; not overwriting a key".
// A failed write leaves no file behind.
base::Status WriteNewKeyFile(const std::string& path, std::string_view pem);

}  // namespace publish

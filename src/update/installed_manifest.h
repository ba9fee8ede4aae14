// Reading a manifest file from disk one file at a time, as the run reads the
// installed manifest (the Updater's forEachInstalledFile) and a new one it
// has just downloaded.
#pragma once

#include <functional>
#include <string>

#include "base/error.h"
#include "base/fs.h"
#include "manifest/manifest.h"

namespace update {

// manifest::ForEachFile over the manifest file at `path`; fails too when it
// can't be opened.
base::Status forEachFileIn(base::FileSystem& fs, const std::string& path,
                           const std::function<void(manifest::File&)>& each,
                           const std::function<void()>& restart);

}  // namespace update

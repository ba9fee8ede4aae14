// Looking files up on POSIX systems: one path at a time, or many under one
// folder whose folders on the way stay open (FolderLookup). Used by
// fs_posix.cc.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/fs.h"

namespace base {

// What `name` names in the open folder `dir` (or, relative to the current
// folder, AT_FDCWD), links followed; errors read "stat <shown>: <reason>".
Result<FileInfo> StatAt(int dir, const std::string& name, std::string_view shown);

// Look-ups under `root` that keep the chain of folders to the last one open.
std::unique_ptr<FolderLookup> NewFolderLookup(std::string root);

}  // namespace base

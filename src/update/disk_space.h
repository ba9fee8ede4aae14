// How much room an update run takes on disk, and the failure a player reads
// when the disk hasn't got it. Pure functions over the plan, plus look-ups
// through the file-system seam; any thread.
#pragma once

#include <cstdint>
#include <string>

#include "base/error.h"
#include "base/fs.h"
#include "update/plan.h"

namespace update {

// What a run still writes before its swap frees anything: every chunk left
// to stage and every rebuilt file (its ".shnew" sits beside the target until
// the swap), each rounded up to whole 4 KiB blocks. Chunks already staged
// are already on the disk; `staging`, when given, is asked again for them
// (after a failure, what the run staged so far).
int64_t SpaceNeeded(base::FileSystem& fs, const Plan& plan, const std::string& staging = {});

// "1.4 GB" when `scale` (by default the bytes themselves) is at least 10^9,
// else "12.6 MB": one decimal, decimal units. Two figures side by side share
// the larger one's scale: "1.4 GB ... 0.8 GB".
std::string spaceText(int64_t bytes, int64_t scale = -1);

// "Not enough disk space: the update needs {} free in {}, {} are free", of
// kind kNoSpace.
base::Error NoSpaceError(int64_t needed, const std::string& folder, int64_t free);

// Fails with NoSpaceError when the volume of `folder` has less than `needed`
// bytes free. A volume that can't tell its free space lets the run go on:
// the writes then say whether it fits.
base::Status CheckFreeSpace(base::FileSystem& fs, const std::string& folder, int64_t needed);

// The check before a run downloads anything: the game folder's volume must
// hold what `plan` still writes there and into `staging`; when the two are
// on different volumes, each its own share. `root` is the folder named in
// the failure.
base::Status CheckRunSpace(base::FileSystem& fs, const std::string& root,
                           const std::string& gameDir, const std::string& staging,
                           const Plan& plan);

// A run that failed because a write found the disk full (kNoSpace) fails
// with the same sentence as the check, counted again now that the run's
// temporary files are gone and its staged chunks stay; any other failure
// comes back as it was.
base::Error RunSpaceFailure(base::FileSystem& fs, const std::string& root,
                            const std::string& staging, const Plan& plan, base::Error err);

}  // namespace update

// What the Windows uninstaller removes of an install root besides the
// launcher's executables: the game files the installed manifest names (with
// the temporary names an unfinished update gives them), then the folders
// that leaves empty, then launcher-data. A file the player added to the game
// folder stays, and so do the folders on its way. Holds no lock itself:
// the caller holds the install lock while the game files go.
#pragma once

#include <string>
#include <vector>

#include "base/error.h"
#include "base/fs.h"

namespace uninstall {

struct Removal {
  int files = 0;    // game files removed
  int folders = 0;  // game folders removed, the game folder itself included
  // Why game files were left in place: no readable manifest, say. Empty
  // when the manifest was read.
  std::string kept;
};

// Removes the files of the installed manifest (launcher-data/manifest.json
// under `root`) from `root`/game, then every folder of theirs that is empty
// afterwards, deepest first, up to and including the game folder. A listed
// file that is already gone is no error. Errors: "remove <path>: <reason>"
// of a file that couldn't be removed (the game may be running); the other
// files are still tried.
base::Result<Removal> RemoveGameFiles(base::FileSystem& fs, const std::string& root);

// Removes `root`/launcher-data and everything in it. Call once the install
// lock is dropped: the lock file is in it.
base::Status RemoveLauncherData(base::FileSystem& fs, const std::string& root);

}  // namespace uninstall

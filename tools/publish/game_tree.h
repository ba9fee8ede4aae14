// The list of files to publish from a game folder. Only plain files and
// folders may be in it: a symbolic link, socket, fifo or device, a path the
// launcher would refuse, a name that isn't UTF-8, or two paths that are equal
// when lower-cased are errors that name the file. System implementation in
// game_tree_posix.cc and game_tree_win32.cc. Any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/error.h"

namespace publish {

struct GameFile {
  std::string path;  // relative to the game folder, slash-separated
  uint64_t size = 0;
};

// Every file under `dir`, sorted by the bytes of their paths. Empty folders
// are left out: the launcher only knows files.
base::Result<std::vector<GameFile>> ScanGame(const std::string& dir);

// Whether `path` is a plain file (following links); errors read "<path>: <reason>".
base::Result<bool> IsPlainFile(const std::string& path);

// Sorts the walked `files` of `dir` and refuses what the launcher couldn't
// install: a bad path, two paths equal when lower-cased, a file named as
// another's temporary file. The system-independent part of ScanGame.
base::Result<std::vector<GameFile>> CheckGame(const std::string& dir, std::vector<GameFile> files);

}  // namespace publish

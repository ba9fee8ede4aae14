// The journal of what an update moved out of the new version's way: a
// folder where a file now goes, or a file where a folder now goes. Nothing is
// deleted early: the delete step finds the old files at their new place, a
// failed run puts them back, and the journal in the data folder
// (moved-aside.json, docs/formats.md), written before anything moves, lets
// the next run do either after a kill. Driving thread only.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/fs.h"
#include "base/log.h"
#include "manifest/manifest.h"

namespace update {

class Aside {
 public:
  Aside(base::FileSystem& fs, std::string gameDir, std::string journal)
      : fs_(fs), game_(std::move(gameDir)), journal_(std::move(journal)) {}

  // Takes over the journal of an interrupted run: what was moved and whose
  // place is still free goes back; what has been replaced meanwhile stays
  // aside for the delete step.
  void Recover();

  // Moves the game path `rel` aside, to a free name beside it that `taken`
  // (lower-cased) doesn't claim. The journal says so before it moves.
  base::Status Move(const std::string& rel, const std::function<bool(const std::string&)>& taken);

  // Where a file of the old version is now, as a full path.
  std::string Where(const std::string& rel) const;
  // The same for a full path under the game folder.
  std::string WhereFull(const std::string& path) const;

  // After a failed run: the folders made for rebuilt files under a moved
  // path are removed once empty, then everything whose place is free again
  // goes back. `tmpOf` gives a file's temporary path.
  void PutBack(const std::vector<const manifest::File*>& files,
               const std::function<std::string(const manifest::File&)>& tmpOf);

  // After a completed run: what is still aside holds only what the delete
  // step had to leave (`stillOld` says which old files it couldn't delete)
  // or files that were never the game's; the latter are kept and said so.
  void Finish(base::Logger& log, const std::function<bool(const std::string&)>& stillOld);

 private:
  std::string full(const std::string& rel) const { return base::JoinPath(game_, rel); }
  bool vacant(const std::string& rel);
  base::Status save();

  base::FileSystem& fs_;
  std::string game_, journal_;
  std::map<std::string, std::string> moved_;  // aside name -> original path, both in the game
};

}  // namespace update

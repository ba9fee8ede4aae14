// Planning an update run: what happens to each file of the new version, where
// each chunk a rebuilt file needs comes from, which chunks must be
// downloaded, and what of the installed version goes. Planning reads the game
// folder (sizes, and the content of files the state can't vouch for) and the
// staging folder, and changes nothing on disk or in the state.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/fs.h"
#include "manifest/manifest.h"
#include "update/state.h"

namespace update {

// Where a chunk's bytes can be read on disk.
struct ChunkSource {
  std::string path;  // full path under the game folder
  int64_t off = 0;
  int64_t size = 0;
};
// Fills `out` with the source of the chunk `hash`; false if there is none.
using SourceLookup = std::function<bool(const manifest::HexHash& hash, ChunkSource& out)>;

// Chunk sources on disk, by hash. A large game has one entry per chunk, so an
// entry is small: the hash is the new manifest's own (which must outlive the
// table) and each source file's path is held once.
class SourceTable {
 public:
  // Fills `out` with the source registered for `hash`; false if there is
  // none. The caller's record is reused, so a run of look-ups allocates
  // little.
  bool Find(const manifest::HexHash& hash, ChunkSource& out) const;
  bool contains(const manifest::HexHash& hash) const { return entry(hash) != nullptr; }
  size_t size() const { return entries_.size(); }
  // Changes every source file's path, as the rebuild does for files moved aside.
  void RewritePaths(const std::function<std::string(const std::string&)>& f);

  // Building, by planning: a file's index for Add, then entries in ascending
  // order of their hashes, each hash once.
  uint32_t AddFile(std::string path);
  void Reserve(size_t entries) { entries_.reserve(entries); }
  void Add(const manifest::HexHash& hash, uint32_t file, int64_t off, int64_t size);

 private:
  struct Entry {
    const manifest::HexHash* hash;
    uint32_t file;
    int64_t off;
    int64_t size;
  };
  const Entry* entry(const manifest::HexHash& hash) const;

  std::vector<std::string> paths_;
  std::vector<Entry> entries_;  // ascending by hash
};

// What the run does with one file of the new version.
enum class FileAction {
  kUpToDate,  // the state vouches for it
  kAdopt,     // not vouched for, but its content is already right
  kRebuild,   // rebuilt from chunks and swapped in
};

// What the run does with a file the state lists and the new version doesn't.
enum class DropAction {
  kDelete,    // deleted
  kCaseOnly,  // only its letter case changed: deleted unless it is the new file
  kForget,    // a path that can't be the game's: left alone, only forgotten
};

struct Drop {
  std::string path;                         // as the state lists it
  DropAction action = DropAction::kDelete;  //
  const manifest::File* renamed = nullptr;  // kCaseOnly: the new file
};

// Hands out the installed version's files one at a time, as
// manifest::ForEachFile does.
using InstalledFiles = std::function<base::Status(const std::function<void(manifest::File&)>& each,
                                                  const std::function<void()>& restart)>;

struct PlanInput {
  const manifest::Manifest* next = nullptr;       // the version to install
  const manifest::Manifest* installed = nullptr;  // the installed one, when in memory
  InstalledFiles installed_files;                 // or else read this way, when known
  const State* state = nullptr;                   // as loaded
  std::string game_dir;
  std::string staging;  // where downloaded chunks are kept
  bool verify = false;  // read every file, whatever the state says
  // Whether the state's entry for a path still matches the file on disk.
  std::function<bool(const std::string& path)> trusted;
};

// A chunk no place on disk has: downloaded into the staging folder. Its
// record is the new manifest's own, which must outlive the plan: the first
// reference to it that an earlier run hadn't staged.
struct ChunkToFetch {
  const manifest::Chunk* chunk = nullptr;
  const manifest::HexHash& hash() const { return chunk->Hash; }
  int64_t size() const { return chunk->Size; }
};

struct Plan {
  std::vector<FileAction> actions;             // one per file of `next`, in its order
  std::vector<const manifest::File*> rebuild;  // the kRebuild files, in order
  std::map<std::string, FileState> adopted;    // the kAdopt files' new state entries
  SourceTable sources;                         // chunks on disk, by hash
  std::vector<ChunkToFetch> download;          // ascending by hash, each once
  int64_t download_bytes = 0;
  int64_t staged_chunks = 0;  // chunk references an earlier run already staged
  std::vector<Drop> drops;    // in byte order of their paths

  int UpToDate() const;  // files needing no rebuild
};

// Decides the run. Files whose content must be checked are hashed on all
// cores; a file that can't be read is rebuilt. Fails only when hashing runs
// out of memory.
base::Result<Plan> MakePlan(base::FileSystem& fs, const PlanInput& in);

// A file whose path is also a folder of another file can never be installed;
// this says so before anything is downloaded.
base::Status CheckFileFolderConflicts(const manifest::Manifest& m);

}  // namespace update

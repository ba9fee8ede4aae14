#include "update/state_cache.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "base/parallel.h"
#include "update/state_reader.h"
#include "update/updater.h"

namespace update {

namespace {

// Whether the file at `path` still looks as `entry` recorded it; `stat`
// looks a manifest path up under the game folder.
template <typename StatFn>
bool Matches(const StatFn& stat, const std::string& path, const FileState& entry) {
  // A hand-edited entry must never lead outside the game folder.
  if (!manifest::CheckPath(path)) return false;
  base::Result<base::FileInfo> fi = stat(path);
  if (!fi || fi->type != base::FileType::kRegular || fi->size != entry.Size) return false;
  return fi->mtime_ns == entry.ModTime;
}

// Whether state entries still match the files under `root`, looked up from
// several threads: each keeps its own look-up, and as it reads neighbouring
// paths, opens each folder about once.
class FileLooks {
 public:
  FileLooks(base::FileSystem& fs, const std::string& root, size_t threads)
      : fs_(fs), root_(root), lookups_(threads) {}

  bool Matches(size_t worker, const std::string& path, const FileState& f) {
    auto& lookup = lookups_[worker];
    if (!lookup) lookup = fs_.LookUpUnder(root_);
    return update::Matches([&](const std::string& p) { return lookup->Stat(p); }, path, f);
  }

 private:
  base::FileSystem& fs_;
  const std::string& root_;
  std::vector<std::unique_ptr<base::FolderLookup>> lookups_;
};

}  // namespace

std::string Updater::statePath() const { return base::JoinPath(DataDir, "state.json"); }

std::string Updater::gamePath(std::string_view rel) const { return base::JoinPath(GameDir, rel); }

State& Updater::LoadState() {
  if (stateCache_.whole()) return stateCache_.state();
  if (stateCache_.header()) return stateCache_.SetWhole(DecodeState(stateCache_.TakeText()));
  auto data = fs->ReadFile(statePath());
  return stateCache_.SetWhole(data ? DecodeState(*data) : State{});
}

void Updater::ForgetState() { stateCache_.Forget(); }

const StateHeader& Updater::LoadStateHeader() { return loadStateHeader(nullptr); }

const StateHeader& Updater::LoadStateHeader(const manifest::Latest& latest) {
  return loadStateHeader(&latest);
}

const StateHeader& Updater::loadStateHeader(const manifest::Latest* latest) {
  if (stateCache_.held() != StateCache::Held::kNothing) return stateCache_.state();
  auto data = fs->ReadFile(statePath());
  if (!data) return LoadState();
  StateHeader h;
  std::string_view files;
  bool quick = ReadStateHeader(*data, h, files);
  // Where the up-to-date check will follow, it looks at the files in this
  // same pass over the text.
  const bool look = quick && latest && !Verify && h.ManifestSHA == latest->ManifestSHA256;
  size_t threads = base::ThreadCount(0);
  FileLooks looks(*fs, GameDir, threads);
  std::atomic<bool> changed = false;
  size_t count = 0;
  quick = quick && ForEachStateFile(
                       files, threads,
                       [&](size_t worker, const std::string& path, const FileState& f) {
                         if (look && !changed.load(std::memory_order_relaxed) &&
                             !looks.Matches(worker, path, f)) {
                           changed = true;
                         }
                         // Read to the end all the same: the header is
                         // trusted only once all of the text is.
                         return true;
                       },
                       &count);
  if (!quick) return stateCache_.SetWhole(DecodeState(*data));
  using Held = StateCache::Held;
  Held looked = !look ? Held::kHeader : changed ? Held::kHeaderChanged : Held::kHeaderAllMatched;
  stateCache_.SetHeader(std::move(h), std::move(*data), files, count, looked);
  return stateCache_.state();
}

base::Status Updater::saveState() {
  // A large install's text runs to megabytes: it is written as it is made,
  // never held whole. As a durable writeAtomic does: the folder first, then
  // a ".part" file flushed and renamed into place, then the folder flushed.
  // Unflushed, a power cut soon after an install left the file cut short or
  // empty, and the next start took the game for not installed.
  const std::string path = statePath();
  const std::string dir(base::Dir(path));
  (void)fs->MkdirAll(dir, 0755);
  auto f = base::AtomicFile::Create(*fs, path + ".part");
  if (!f) return base::Fail(f.error());
  auto s = EncodeStateTo(LoadState(), [&](std::string_view piece) { return f->Write(piece); });
  if (!s) return s;
  if (s = f->Sync(); !s) return s;
  if (s = f->Commit(path); !s) return s;
  return fs->SyncDir(dir);
}

size_t Updater::stateFileCount() {
  LoadStateHeader();
  return stateCache_.whole() ? stateCache_.state().Files.size() : stateCache_.fileCount();
}

std::string Updater::Installed() {
  const StateHeader& s = LoadStateHeader();
  if (s.Launch.empty() || !manifest::CheckPath(s.Launch)) return "";
  std::string p = gamePath(s.Launch);
  auto fi = fs->Stat(p);
  if (!fi || fi->type == base::FileType::kDir) return "";
  return p;
}

std::string Updater::installedVersion() {
  return Installed().empty() ? "" : LoadStateHeader().Version;
}

bool Updater::trusted(const std::string& path) {
  const State& s = LoadState();
  auto it = s.Files.find(path);
  return it != s.Files.end() &&
         Matches([&](const std::string& p) { return fs->Stat(gamePath(p)); }, path, it->second);
}

bool Updater::allTrusted() {
  if (LoadStateHeader(); !stateCache_.whole()) {
    // Straight from the state's text: an unchanged install builds no table
    // of its files. The pass that read the state may have looked already,
    // just before this.
    bool all = false;
    switch (stateCache_.TakeLook()) {
      case StateCache::Held::kHeaderAllMatched:
        all = true;
        break;
      case StateCache::Held::kHeaderChanged:
        break;
      default: {
        size_t threads = base::ThreadCount(0);
        FileLooks looks(*fs, GameDir, threads);
        all = ForEachStateFile(stateCache_.filesText(), threads,
                               [&](size_t worker, const std::string& path, const FileState& f) {
                                 return looks.Matches(worker, path, f);
                               });
      }
    }
    return all && !Installed().empty();
  }
  const State& s = stateCache_.state();
  // The look-ups are all an unchanged install costs, one per file: a large
  // install spreads them over the cores. A thread takes a run of
  // neighbouring paths at a time, so its look-up opens each folder about
  // once. The first mismatch stops them all.
  constexpr size_t kPerThread = 2048;  // fewer aren't worth a thread
  constexpr size_t kRun = 256;
  std::vector<std::map<std::string, FileState>::const_iterator> runs;
  size_t k = 0;
  for (auto it = s.Files.begin(); it != s.Files.end(); ++it, ++k) {
    if (k % kRun == 0) runs.push_back(it);
  }
  runs.push_back(s.Files.end());
  size_t threads = std::min(base::ThreadCount(0), std::max<size_t>(1, k / kPerThread));
  FileLooks looks(*fs, GameDir, threads);
  auto all =
      base::ParallelFor(runs.size() - 1, threads, [&](size_t run, size_t worker) -> base::Status {
        for (auto it = runs[run]; it != runs[run + 1]; ++it) {
          if (!looks.Matches(worker, it->first, it->second))
            return base::Fail(base::Error("changed"));
        }
        return {};
      });
  return all && !Installed().empty();
}

}  // namespace update

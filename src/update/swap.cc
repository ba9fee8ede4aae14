// The swap: the rebuilt files replace their targets in order, what the new
// version dropped is deleted, and the install state records the result.
#include <algorithm>
#include <atomic>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/heap.h"
#include "base/parallel.h"
#include "base/unicode.h"
#include "update/installed_manifest.h"
#include "update/update_run.h"
#include "update/write_atomic.h"

namespace update {
namespace {

constexpr std::string_view kGameRunningText = "Vantorra is running: close the game and try again";

}  // namespace

base::Status UpdateRun::Replace() {
  // As when Windows refuses to replace a file the game holds open: nothing
  // is replaced, and the staged chunks wait for the next run.
  if (!pending_.empty() && u_.gameRunning && u_.gameRunning()) {
    CleanUp();
    pending_.clear();
    return base::Fail(base::Error(std::string(kGameRunningText), base::ErrorKind::kGameRunning));
  }
  std::string launchPath = m_.Launch.empty() ? "" : u_.gamePath(m_.Launch);
  StagedClearer clearer(fs_, staging_, std::exchange(clearing_, {}));
  for (size_t done = 0; done < pending_.size(); ++done) {
    if (done % 32 == 0) clearer.Replaced(done);
    const manifest::File& f = *pending_[done];
    const std::string target = u_.gamePath(f.Path), tmp = TmpOf(f);
    if (target == launchPath) MakeExecutable(tmp);
    // A folder of the old version where this file goes (a linked one too).
    // An empty one holds nothing to keep or put back: it just goes.
    base::Status s;
    if (auto fi = fs_.Stat(target);
        fi && fi->type == base::FileType::kDir && !fs_.RemoveDir(target))
      s = aside_.Move(f.Path, taken());
    if (s) s = fs_.Rename(tmp, target);
    if (!s) {
      auto err = base::Wrapf(s.error(), "can't replace {} (is the game running?)", f.Path);
      clearer.Stop(done);
      pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(done));
      (void)u_.saveState();
      CleanUp();
      return base::Fail(std::move(err));
    }
    Touched(target);
    if (auto fi = fs_.Stat(target))
      st_->Files[f.Path] = FileState{fi->size, fi->mtime_ns, f.SHA256};
    u_.stats.FilesRebuilt++;
  }
  clearer.Stop(pending_.size());
  pending_.clear();
  // An adopted launch file may have come without its execute bits.
  if (!launchPath.empty()) MakeExecutable(launchPath);
  return {};
}

void UpdateRun::LoadStateAgain() {
  st_ = &u_.LoadState();
  // A file found intact may have been copied in by hand just before, its
  // bytes still only in memory: it is vouched for once they are on the
  // disk, or not at all (the next run hashes it again).
  std::vector<std::map<std::string, FileState>::iterator> adopted;
  for (auto it = plan_.adopted.begin(); it != plan_.adopted.end(); ++it) adopted.push_back(it);
  std::vector<char> onDisk(adopted.size(), 0);
  (void)base::ParallelFor(adopted.size(), kFlushWorkers, [&](size_t i, size_t) -> base::Status {
    onDisk[i] = fs_.SyncFile(u_.gamePath(adopted[i]->first)).has_value();
    return {};
  });
  for (size_t i = 0; i < adopted.size(); ++i) {
    if (onDisk[i]) st_->Files[adopted[i]->first] = std::move(adopted[i]->second);
  }
  plan_.adopted = {};
}

void UpdateRun::DeleteDropped() {
  for (const Drop& d : plan_.drops) {
    std::string full = aside_.Where(d.path);
    bool remove = d.action == DropAction::kDelete;
    if (d.action == DropAction::kCaseOnly) {
      // On a case-sensitive disk the old spelling is a file of its own:
      // remove it unless it is the new file itself.
      auto oldInfo = fs_.Stat(full);
      auto newInfo = fs_.Stat(u_.gamePath(d.renamed->Path));
      remove = oldInfo && oldInfo->type != base::FileType::kDir &&
               !(newInfo && newInfo->dev == oldInfo->dev && newInfo->ino == oldInfo->ino);
    }
    if (remove && !RemoveOld(d.path, full)) continue;
    st_->Files.erase(d.path);
  }
}

void UpdateRun::PlanClearing() {
  const auto& table = plan_.download;
  if (table.empty() || pending_.size() >= UINT32_MAX) return;
  constexpr uint32_t kNone = UINT32_MAX;
  std::vector<uint32_t> last(table.size(), kNone);
  for (size_t k = 0; k < pending_.size(); ++k) {
    for (const manifest::Chunk& c : pending_[k]->Chunks) {
      auto it = std::ranges::lower_bound(table, c.Hash, {}, &ChunkToFetch::hash);
      if (it != table.end() && it->hash() == c.Hash)
        last[static_cast<size_t>(it - table.begin())] = static_cast<uint32_t>(k);
    }
  }
  clearing_.reserve(table.size());
  for (size_t i = 0; i < table.size(); ++i) {
    const auto* bytes = table[i].hash().bytes();
    if (last[i] != kNone && bytes != nullptr) clearing_.push_back({last[i], *bytes});
  }
  std::ranges::sort(clearing_, {}, &StagedUse::last);
}

void UpdateRun::DropChunks() {
  plan_.sources = {};
  plan_.download = {};
  for (auto& f : m_.Files) std::vector<manifest::Chunk>().swap(f.Chunks);
}

base::Status UpdateRun::Record() {
  // Every file is in place: what is left to write is small.
  plan_.rebuild = std::vector<const manifest::File*>();
  base::ReleaseFreeHeap();
  // The state may name the new version only once the swap and the
  // deletions are on the disk: a power cut must never leave a state that
  // vouches for files whose renames were lost.
  if (auto s = SyncChangedFolders(); !s) return s;
  st_->Version = m_.Version;
  st_->Channel = u_.Channel;
  st_->ManifestSHA = latest_.ManifestSHA256;
  st_->Launch = m_.Launch;
  if (bodyPart_.empty()) {
    if (auto s = writeAtomic(fs_, installedManifestPath(), body_, /*durable=*/true); !s) return s;
  } else {
    auto s = fs_.SyncFile(bodyPart_);
    if (s) s = fs_.Rename(bodyPart_, installedManifestPath());
    if (s) s = fs_.SyncDir(u_.DataDir);
    if (!s) return s;  // the part file goes with the run
    bodyPart_.clear();
  }
  if (auto s = u_.saveState(); !s) return s;
  aside_.Finish(*u_.Log, [&](const std::string& from) {
    for (const Drop& d : plan_.drops) {
      const std::string& path = d.path;
      if (st_->Files.contains(path) && (path == from || path.starts_with(from + "/"))) return true;
    }
    return false;
  });
  (void)fs_.RemoveAll(staging_);
  u_.Log->Logf("installed {}", m_.Version);
  return {};
}

bool UpdateRun::RemoveOld(const std::string& path, const std::string& full) {
  if (auto s = fs_.Remove(full); !s && !s.error().Is(base::ErrorKind::kNotFound)) {
    u_.Log->Logf("could not delete {}: {}", path, s.error().message());
    return false;
  }
  u_.stats.FilesDeleted++;
  Touched(full);
  removeEmptyParents(fs_, std::string(base::Dir(full)), u_.GameDir);
  return true;
}

void UpdateRun::Touched(const std::string& path) {
  for (std::string_view dir = base::Dir(path); dir.size() >= u_.GameDir.size();
       dir = base::Dir(dir)) {
    if (!changedDirs_.emplace(dir).second) break;  // its parents are in already
    if (dir.size() == u_.GameDir.size()) break;
  }
}

base::Status UpdateRun::SyncChangedFolders() {
  std::vector<std::string> dirs(changedDirs_.begin(), changedDirs_.end());
  changedDirs_.clear();
  return base::ParallelFor(dirs.size(), kFlushWorkers, [&](size_t i, size_t) -> base::Status {
    auto s = fs_.SyncDir(dirs[i]);
    // Emptied and removed since: its parent's flush covers that.
    if (!s && !s.error().Is(base::ErrorKind::kNotFound)) return s;
    return {};
  });
}

void UpdateRun::MakeExecutable(const std::string& path) {
  if (auto s = fs_.MakeExecutable(path); !s)
    u_.Log->Logf("can't make the launch file executable: {}", s.error().message());
}

void UpdateRun::CleanUp() {
  for (const auto* f : pending_) (void)fs_.Remove(TmpOf(*f));
  PutBack();
}

void UpdateRun::PutBack() {
  aside_.PutBack(plan_.rebuild, [this](const manifest::File& f) { return TmpOf(f); });
}

std::string UpdateRun::TmpOf(const manifest::File& f) const {
  return base::SiblingName(u_.gamePath(f.Path), manifest::kTempSuffix);
}

std::function<bool(const std::string&)> UpdateRun::taken() {
  if (!takenMade_) {
    takenMade_ = true;
    auto add = [&](manifest::File& f) {
      std::string low = base::ToLower(f.Path);
      for (size_t k = low.find('/'); k != std::string::npos; k = low.find('/', k + 1))
        takenNames_.insert(low.substr(0, k));
      takenNames_.insert(std::move(low));
    };
    auto restart = [&] { takenNames_.clear(); };
    takenAll_ = !(bodyPart_.empty() ? manifest::ForEachFile(body_, add, restart)
                                    : forEachFileIn(fs_, bodyPart_, add, restart));
  }
  return [this](const std::string& low) { return takenAll_ || takenNames_.contains(low); };
}

}  // namespace update

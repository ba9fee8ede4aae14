// One update run past the up-to-date check, as a sequence of steps (run.cc)
// that hand on what they found through the members: planning, the download
// overlapped with the rebuild (rebuild_pipeline.cc), then the swap and the
// record (swap.cc). Each failure ends the run with the game folder as
// playable as before.
//
// Threads. The driving thread runs the steps. DownloadAndRebuild has three
// ways: when nothing is downloaded or something must move aside first, the
// download, then the rebuild, on the driving thread's pools; when no thread
// can be started, the same; otherwise overlapped:
//  - the download's workers (Updater::download: one per request in flight,
//    the driving thread among them) fetch and stage chunks and tell `ready`
//    (ReadyFiles, any thread) each chunk they staged; they share the HTTP
//    client and Stats' atomics;
//  - one rebuilder thread runs Build: a ParallelFor of kBuildWorkers threads
//    rebuilding files in the order `ready` hands them out, at most
//    kBuildWhileDownloading at once (whileDownloading_) until the download
//    ends, and at most Updater::writers_ writing; a file past the write
//    tuning's threshold gets a writer thread of its own in the file system
//    (rebuild_writes.h). A worker owns the file it took: it alone writes its
//    built_[j], then pushes j to builtFiles_ (FileQueue, any thread). A
//    failure goes to a FirstFailure: the lowest failing file in rebuild
//    order wins, and no file after it starts;
//  - once the download has ended, the driving thread flushes rebuilt files
//    as builtFiles_ hands them out (FlushAsBuilt: kFlushWorkers threads, each
//    writing flushed_[j] for the j it took) until the rebuilder closes it.
// started_ and installing_ are atomics all of them share; plan_, m_ and
// staging_ are read-only meanwhile; every other member is the driving
// thread's. Results are taken once the rebuilder is joined: the download's
// failure first, then the rebuild's, then the flush's; Finish then flushes
// what is left. During the swap, StagedClearer's threads remove staged
// chunks under its own lock. Every other step is the driving thread's but
// for ParallelFor passes whose tasks each own their index.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <unordered_set>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/fs.h"
#include "base/parallel.h"
#include "manifest/latest.h"
#include "manifest/manifest.h"
#include "update/aside.h"
#include "update/plan.h"
#include "update/ready.h"
#include "update/rebuild_writes.h"
#include "update/staged_clearer.h"
#include "update/updater.h"

namespace update {

// Files rebuilt at once: as many as the Updater lets write at a time (its
// writers, each holding one chunk and a buffer). More would only wait, each
// with a stack and a heap arena of its own.
inline constexpr size_t kBuildWorkers = 16;
// Fewer while the download runs, whose chunks are held meanwhile: with all
// 16, the 1 GiB game's update took 10.6 % more memory than the 256 MiB
// game's (7.7 % with the rebuild after the download); with 8, 7.6 %, and a
// fresh install as fast.
inline constexpr size_t kBuildWhileDownloading = 8;
// More flushing workers than cores: every rebuilt file is flushed to disk,
// and with many workers those waits overlap, the more flushes at once the
// better (64 flushed a 4,096-file game about 0.2 s faster than 16).
inline constexpr size_t kFlushWorkers = 64;

class UpdateRun {
 public:
  UpdateRun(Updater& u, const base::Context& ctx, const manifest::Latest& latest,
            std::string staging, Aside& aside)
      : u_(u),
        fs_(*u.fs),
        ctx_(ctx),
        latest_(latest),
        st_(&u.LoadState()),
        staging_(std::move(staging)),
        aside_(aside) {
    fs_.TuneWrites(kRebuildWrites);
  }
  ~UpdateRun() {
    if (!bodyPart_.empty()) (void)fs_.Remove(bodyPart_);
  }

  base::Status Go();

 private:
  base::Status FetchManifest();

  // The manifest's records from its text on disk, which is checked once
  // more as it is read: what is decoded is what latest.json vouches for.
  base::Result<manifest::Manifest> DecodeManifestOnDisk();

  base::Status PlanRun();

  // From here on only the files to rebuild are looked at, and the new
  // spellings of files renamed by letter case: the records of a large
  // game's other files go, and the chunk lists of all but those rebuilt.
  // (Should something have to move aside, taken() reads the other paths
  // again from the manifest's text.)
  void KeepOnlyWhatIsRebuilt();

  // The download, and every changed file rebuilt beside its target before
  // any target changes. A file is rebuilt as soon as the chunks it needs from
  // the server are staged, most of them while the download runs; only where
  // something of the old version must first move out of the way does the
  // rebuild wait for the download to end.
  base::Status DownloadAndRebuild();

  // Flushes rebuilt files as they come, until the rebuild ends; the pass
  // after it skips them.
  base::Status FlushAsBuilt();

  // Flushes rebuild[j]'s ".shnew" to the disk.
  base::Status FlushBuilt(size_t j);

  void LogPlan();

  void RewritePaths();

  // From here on the rebuild reports its progress: until the download ends,
  // the download does.
  void ShowInstalling();

  // Rebuilds the files in the order they become ready. Files are independent
  // until they replace their targets, so they are rebuilt on many threads;
  // the outcome is as if done in order: the first failing file (in rebuild
  // order) is reported, and no file after it is rebuilt once it failed.
  base::Status Build(ReadyFiles& ready, const base::Context& ctx);

  // After the rebuild: every rebuilt file reaches the disk before any
  // replaces its target, or, after a failure, no ".shnew" of the run stays.
  // Those flushed beside the rebuild's end are done; a file flushed by its
  // rebuild worker as soon as it was written held that worker (the 1 GiB
  // game's rebuild: 1.0 s that way, 0.7 to 0.8 s flushed after it).
  base::Status Finish(base::Status s);

  // A file of this version whose folder is a file of the old one (or
  // something else that isn't a folder) can't even be rebuilt beside its
  // target: that obstacle moves aside first. Folders in the way of files
  // move at replace time.
  base::Status ClearFolders();
  bool MustClearFolders();
  // Calls `fn` with each rebuilt file's first folder on disk that isn't one,
  // until `fn` fails.
  base::Status EachObstacle(
      const std::function<base::Status(const manifest::File&, const std::string&)>& fn);

  // Replaces in order; what was replaced before a failure stays and is saved.
  base::Status Replace();

  // The state as its file has it, with the entries of the files that
  // planning found intact.
  void LoadStateAgain();

  // Deletes what the new version no longer has.
  void DeleteDropped();

  // For each downloaded chunk, the last file to replace that takes it.
  void PlanClearing();

  // Every file is rebuilt: what is left to do needs no chunk, and the chunk
  // lists and the tables that led there are most of what a large game's run
  // holds (the views in the tables point into the lists).
  void DropChunks();

  base::Status Record();

  // Removes a file of the old version; false if it stays (and keeps its entry).
  bool RemoveOld(const std::string& path, const std::string& full);

  // Notes that the swap changed `path`'s folder, and with it every folder up
  // to the game folder (one made for a new file is a new name in its parent).
  void Touched(const std::string& path);

  // One flush per changed folder, many at once: the flushes of one file
  // system's journal overlap. (One flush of the whole file system instead
  // also writes what other programs left unflushed.)
  base::Status SyncChangedFolders();

  void MakeExecutable(const std::string& path);

  // After a failure: no ".shnew" of the run stays, and what moved aside goes back.
  void CleanUp();

  void PutBack();

  // Where a file is rebuilt: beside its target. Made when needed, not kept:
  // a large game would hold every path once more.
  std::string TmpOf(const manifest::File& f) const;

  // Whether a lower-cased game path is claimed by the new version. The
  // table is made the first time something has to move aside, from the
  // manifest's text (its records are gone by then); should that text no
  // longer be readable, every name counts as claimed, and nothing moves.
  std::function<bool(const std::string&)> taken();

  Updater& u_;
  base::FileSystem& fs_;
  const base::Context& ctx_;
  const manifest::Latest& latest_;
  State* st_;  // null while the download and the rebuild run
  const std::string staging_;
  Aside& aside_;
  std::vector<StagedUse> clearing_;  // made once every file is rebuilt, for the swap

  std::string installedManifestPath() const { return base::JoinPath(u_.DataDir, "manifest.json"); }

  std::string body_;      // the manifest's text, kept as the installed one at the end,
  std::string bodyPart_;  // or where it waits on disk instead; removed unless installed
  manifest::Manifest m_;
  Plan plan_;
  size_t fileCount_ = 0;  // files of the new version
  std::unordered_set<std::string> takenNames_;
  bool takenMade_ = false, takenAll_ = false;
  std::vector<const manifest::File*> pending_;   // rebuilt, not yet swapped in
  std::unordered_set<std::string> changedDirs_;  // by the swap and the deletions
  std::vector<char> built_;                      // per file to rebuild, while they are
  std::vector<char> flushed_;                    // of those, flushed beside the rebuild
  FileQueue builtFiles_;                         // for the flush beside the rebuild's end
  std::atomic<size_t> started_{0};               // files whose rebuild has begun
  std::atomic<bool> installing_{false};          // the rebuild shows its progress
  base::Slots whileDownloading_{kBuildWhileDownloading};
};

}  // namespace update

// The download overlapped with the rebuild: every changed file rebuilt
// beside its target as soon as its chunks are staged, then flushed. Its
// threads are described in update_run.h.
#include <atomic>
#include <exception>
#include <functional>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <unordered_set>
#include <vector>

#include "base/heap.h"
#include "base/parallel.h"
#include "update/update_run.h"

namespace update {

// Staged() hands each downloaded chunk to ReadyFiles, from which Build, on its own thread, takes
// files whose chunks are complete. Only this thread downloads and then flushes; it reads built and
// built_ after the join.
base::Status UpdateRun::DownloadAndRebuild() {
  // Without its folder every chunk would fail as "no such file"; the
  // folder's own error names the cause (a read-only disk, a permission).
  if (auto s = fs_.MkdirAll(staging_, 0755); !s && !plan_.download.empty()) return s;
  LogPlan();
  const auto& table = plan_.download;
  auto download = [&](const std::function<void(size_t)>& staged) {
    return u_.download(ctx_, staging_, table, plan_.download_bytes, m_.Version, staged);
  };
  // Rebuilt files are written beside their targets, so every parent must be a folder first. Moving
  // an obstacle changes the game folder, which may happen only once the download has succeeded, so
  // here the steps run one after another.
  if (table.empty() || MustClearFolders()) {
    if (auto s = download({}); !s) return s;
    base::ReleaseFreeHeap();  // the workers' blobs
    if (auto s = ClearFolders(); !s) {
      PutBack();
      return s;
    }
    // After ClearFolders, because a chunk source may be a file that was just moved aside.
    RewritePaths();
    ReadyFiles ready(plan_.rebuild, {});
    ShowInstalling();
    return Finish(Build(ready, ctx_));
  }

  RewritePaths();
  ReadyFiles ready(plan_.rebuild, table);
  auto rctx = base::Context::WithCancel(ctx_);
  base::Status built;
  std::jthread rebuilder;
  try {
    rebuilder = std::jthread([&] {
      // As on the driving thread, nothing may escape as an exception.
      try {
        built = Build(ready, rctx);
      } catch (const std::bad_alloc&) {
        built = base::Fail(base::Error("out of memory"));
      } catch (const std::exception& e) {
        built = base::Fail(base::Errorf("update stopped: {}", e.what()));
      }
      // Closed however Build ended, so that the Take loops in FlushAsBuilt come to an end.
      builtFiles_.Close();
    });
  } catch (const std::system_error&) {
    // No thread to spare: the rebuild follows the download.
  }
  auto s = download([&](size_t i) { ready.Staged(i); });
  // Cancelled before Close, so a worker that wakes in Build finds the context's error first. rctx
  // derives from ctx_, which stays usable.
  if (!s) rctx.Cancel();
  ready.Close(s.has_value());
  base::Status flushed;
  if (s) {
    base::ReleaseFreeHeap();
    ShowInstalling();
    // The largest files come last, and the disk has time to flush the
    // others meanwhile. (While the download ran, flushing slowed it.)
    if (rebuilder.joinable()) flushed = FlushAsBuilt();
  }
  if (rebuilder.joinable()) {
    rebuilder.join();
  } else if (s) {
    // Every chunk is staged by now. flushed_ stays empty on this path, so Finish flushes all the
    // files.
    built = Build(ready, rctx);
  }
  if (!s) {
    // Nothing in the game folder changes when the download fails.
    for (size_t j = 0; j < built_.size(); ++j) {
      // Only completed files are marked in built_; Build removes the temporary file of one that
      // failed.
      if (built_[j]) (void)fs_.Remove(TmpOf(*plan_.rebuild[j]));
    }
    built_ = {};
    return s;
  }
  // A build error takes precedence over a flush error.
  if (built && !flushed) built = std::move(flushed);
  return Finish(std::move(built));
}

// Each of the kFlushWorkers tasks is a loop over the queue, not a single file. It runs while Build
// may still be adding files, and flushed_ tells Finish which ones to skip.
base::Status UpdateRun::FlushAsBuilt() {
  flushed_.assign(plan_.rebuild.size(), 0);
  return base::ParallelFor(kFlushWorkers, kFlushWorkers, [&](size_t, size_t) -> base::Status {
    while (auto j = builtFiles_.Take()) {
      if (auto s = FlushBuilt(*j); !s) return s;
      flushed_[*j] = 1;
    }
    return {};
  });
}

base::Status UpdateRun::FlushBuilt(size_t j) {
  if (auto err = ctx_.Err()) return base::Fail(*err);
  const manifest::File& f = *plan_.rebuild[j];
  if (auto st = fs_.SyncFile(TmpOf(f)); !st)
    return base::Fail(base::Error::Wrap(f.Path, st.error()));
  return {};
}

void UpdateRun::RewritePaths() {
  plan_.sources.RewritePaths([&](const std::string& path) { return aside_.WhereFull(path); });
}

// Files started during the download were counted but not shown, so the bar begins at their number.
// Started isn't finished: with 10 of 10 started it shows 9 of 10.
void UpdateRun::ShowInstalling() {
  u_.ui->Status("Installing...");
  installing_ = true;
  const auto n = static_cast<int64_t>(plan_.rebuild.size());
  if (int64_t done = static_cast<int64_t>(started_.load()); done > 0 && n > 0)
    u_.ui->Progress(std::min(done, n - 1), n);
}

// The task index is ignored: each task takes whichever file is ready next. A file's failure is
// recorded rather than returned, so that the error reported is the first in rebuild order, not in
// time. If file 5 fails, file 7 is skipped, but file 3 is still built and its error would replace
// that of file 5.
base::Status UpdateRun::Build(ReadyFiles& ready, const base::Context& ctx) {
  SourceLookup lookup = [&](const manifest::HexHash& hash, ChunkSource& out) {
    return plan_.sources.Find(hash, out);
  };
  const auto& rebuild = plan_.rebuild;
  const size_t n = rebuild.size();
  built_.assign(n, 0);
  base::FirstFailure failure;  // in rebuild order
  auto s = base::ParallelFor(n, kBuildWorkers, [&](size_t, size_t) -> base::Status {
    auto next = ready.Take();
    if (auto err = ctx.Err()) return base::Fail(*err);
    if (!next) return base::Fail(base::Error("the download stopped"));
    const size_t j = *next;
    if (failure.Before(j)) return {};
    size_t at = started_.fetch_add(1);
    if (installing_) u_.ui->Progress(static_cast<int64_t>(at), static_cast<int64_t>(n));
    const manifest::File& f = *rebuild[j];
    const std::string tmp = TmpOf(f);
    auto assemble = [&] {
      if (installing_) return u_.assemble(ctx, tmp, staging_, lookup, f, &plan_.download);
      // Held until assemble returns, so the slots bound how many files are assembled during the
      // download.
      base::Slots::Held turn(whileDownloading_);
      return u_.assemble(ctx, tmp, staging_, lookup, f, &plan_.download);
    };
    if (auto st = assemble(); !st) {
      (void)fs_.Remove(tmp);
      // A cancelled run makes assemble fail too; that is returned as the context's error, not
      // recorded against this file.
      if (auto err = ctx.Err()) return base::Fail(*err);
      failure.Record(j, base::Error::Wrap(f.Path, st.error()));
      return {};
    }
    built_[j] = 1;
    builtFiles_.Push(j);
    return {};
  });
  if (!s) return s;
  return failure.Take();
}

// Flushes what FlushAsBuilt didn't, so success means every rebuilt file is on the disk before the
// swap. Completed files join pending_ on failure as well, before CleanUp runs.
base::Status UpdateRun::Finish(base::Status s) {
  const auto& rebuild = plan_.rebuild;
  if (s) {
    s = base::ParallelFor(rebuild.size(), kFlushWorkers, [&](size_t j, size_t) -> base::Status {
      if (auto err = ctx_.Err()) return base::Fail(*err);
      if (!flushed_.empty() && flushed_[j]) return {};
      return FlushBuilt(j);
    });
  }
  for (size_t j = 0; j < built_.size(); ++j) {
    if (built_[j]) pending_.push_back(rebuild[j]);
  }
  built_ = {};
  flushed_ = {};
  if (!s) CleanUp();
  return s;
}

base::Status UpdateRun::ClearFolders() {
  return EachObstacle([&](const manifest::File& f, const std::string& rel) -> base::Status {
    if (auto s = aside_.Move(rel, taken()); !s)
      return base::Fail(base::Wrapf(s.error(), "{}: can't move {} out of the way", f.Path, rel));
    return {};
  });
}

// The callback fails on purpose: an error is how EachObstacle is stopped early, and its result is
// dropped.
bool UpdateRun::MustClearFolders() {
  bool found = false;
  (void)EachObstacle([&](const manifest::File&, const std::string&) -> base::Status {
    found = true;
    return base::Fail(base::Error("one is enough"));  // stops the walk
  });
  return found;
}

// Calls fn for whatever stands where a parent folder of a rebuilt file must be. For "a/b/c.pak" it
// checks "a", then "a/b", never the file itself. Known folders are checked once; obstacles aren't
// remembered, so one that fn leaves in place is reported again for the next file under it.
base::Status UpdateRun::EachObstacle(
    const std::function<base::Status(const manifest::File&, const std::string&)>& fn) {
  std::unordered_set<std::string> folders;
  for (const auto* f : plan_.rebuild) {
    for (size_t k = f->Path.find('/'); k != std::string::npos; k = f->Path.find('/', k + 1)) {
      std::string rel = f->Path.substr(0, k);
      if (folders.contains(rel)) continue;
      auto fi = fs_.Stat(u_.gamePath(rel));
      if (!fi) break;  // missing: made when the file is rebuilt
      if (fi->type == base::FileType::kDir) {
        folders.insert(rel);
        continue;
      }
      if (auto s = fn(*f, rel); !s) return s;
      // Nothing can lie below something that isn't a folder.
      break;
    }
  }
  return {};
}

}  // namespace update

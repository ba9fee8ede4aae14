// The update run: decide whether the install is current, fetch and check the
// manifest, plan which chunks come from disk and which from the server,
// download, rebuild every changed file beside its target, swap them in
// together, delete what the new version dropped, and record the result.
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <mutex>
#include <new>
#include <optional>
#include <string_view>
#include <system_error>
#include <thread>
#include <unordered_set>
#include <vector>

#include "base/heap.h"
#include "base/parallel.h"
#include "base/sha256.h"
#include "base/unicode.h"
#include "update/aside.h"
#include "update/disk_space.h"
#include "update/installed_manifest.h"
#include "update/offline.h"
#include "update/plan.h"
#include "update/ready.h"
#include "update/rebuild_writes.h"
#include "update/update_size.h"
#include "update/updater.h"
#include "update/write_atomic.h"

namespace update {
namespace {

constexpr int64_t kManifestLimit = 256ll << 20;
constexpr std::string_view kGameRunningText = "Vantorra is running: close the game and try again";
// Files rebuilt at once: as many as the Updater lets write at a time (its
// writers, each holding one chunk and a buffer). More would only wait, each
// with a stack and a heap arena of its own.
constexpr size_t kBuildWorkers = 16;
// Fewer while the download runs, whose chunks are held meanwhile: with all
// 16, the 1 GiB game's update took 10.6 % more memory than the 256 MiB
// game's (7.7 % with the rebuild after the download); with 8, 7.6 %, and a
// fresh install as fast.
constexpr size_t kBuildWhileDownloading = 8;
// More flushing workers than cores: every rebuilt file is flushed to disk,
// and with many workers those waits overlap, the more flushes at once the
// better (64 flushed a 4,096-file game about 0.2 s faster than 16).
constexpr size_t kFlushWorkers = 64;

// A staged chunk and the last file, in the order of the swap, that takes it.
struct StagedUse {
  uint32_t last;
  manifest::HexHash::Bytes hash;
};

// Removes staged chunks while the swap runs, each once the last file that
// takes it is replaced, on a few threads of its own: the swap and the
// clearing of the staging folder each took about a tenth of a second, one
// after the other. Should the swap fail, the chunks of the files it didn't
// replace stay for the next run, as the whole folder stays after any other
// failure.
class StagedClearer {
 public:
  StagedClearer(base::FileSystem& fs, const std::string& staging, std::vector<StagedUse> chunks)
      : fs_(fs), staging_(staging), chunks_(std::move(chunks)) {
    if (chunks_.empty()) return;
    try {
      for (size_t t = 0; t < kThreads; ++t) threads_.emplace_back([this] { Run(); });
    } catch (const std::system_error&) {
      Stop(0);  // what wasn't removed goes with the folder
    }
  }
  ~StagedClearer() { Stop(replaced_); }
  StagedClearer(const StagedClearer&) = delete;
  StagedClearer& operator=(const StagedClearer&) = delete;

  // The first `n` files are replaced.
  void Replaced(size_t n) {
    {
      std::lock_guard lock(mu_);
      replaced_ = n;
    }
    cv_.notify_all();
  }
  // No more than the first `n` files will be replaced: the chunks only they
  // take are removed, then the threads end.
  void Stop(size_t n) {
    {
      std::lock_guard lock(mu_);
      replaced_ = n;
      stopped_ = true;
    }
    cv_.notify_all();
    for (auto& t : threads_) t.join();
    threads_.clear();
  }

 private:
  static constexpr size_t kThreads = 4;  // removals in one folder wait for each other beyond

  void Run() {
    for (size_t i; (i = next_.fetch_add(1)) < chunks_.size();) {
      {
        std::unique_lock lock(mu_);
        cv_.wait(lock, [&] { return replaced_ > chunks_[i].last || stopped_; });
        if (replaced_ <= chunks_[i].last) return;  // in the order of the swap: none further
      }
      (void)fs_.Remove(base::JoinPath(staging_, base::HexOf(chunks_[i].hash)));
    }
  }

  base::FileSystem& fs_;
  const std::string& staging_;
  const std::vector<StagedUse> chunks_;  // by `last`
  std::atomic<size_t> next_{0};
  std::mutex mu_;
  std::condition_variable cv_;
  size_t replaced_ = 0;
  bool stopped_ = false;
  std::vector<std::thread> threads_;
};

// One update run past the up-to-date check. The steps run in order and hand
// on what they found through the members; each failure ends the run with
// the game folder as playable as before.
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

  base::Status Go() {
    if (auto s = FetchManifest(); !s) return s;
    if (auto s = PlanRun(); !s) return s;
    // Until every file is rebuilt the state isn't needed, and its file
    // still says what it did when the run began: a large game's table of
    // files waits there. The installed manifest and planning's working
    // tables are gone too.
    st_ = nullptr;
    u_.ForgetState();
    base::ReleaseFreeHeap();
    auto s = DownloadAndRebuild();
    if (!s) {
      if (s.error().Is(base::ErrorKind::kNoSpace))
        u_.Log->Logf("disk full: {}", s.error().message());
      return base::Fail(RunSpaceFailure(fs_, u_.Root, staging_, plan_, std::move(s.error())));
    }
    PlanClearing();
    DropChunks();
    fs_.ReleaseWriteBuffers();
    base::ReleaseFreeHeap();
    LoadStateAgain();
    if (auto s = Replace(); !s) return s;
    DeleteDropped();
    return Record();
  }

 private:
  base::Status FetchManifest() {
    u_.ui->Status(fmt::format("Checking files for version {}...", latest_.Version));
    // On the pointer's connection, which many chunks in flight then share.
    auto body = u_.getStreamed(ctx_, latest_.Manifest, std::chrono::seconds(60), kManifestLimit,
                               latest_.ManifestSize);
    if (!body) return base::Fail(OfflineError(body.error()));
    if (static_cast<int64_t>(body->size()) != latest_.ManifestSize ||
        manifest::SHA256Hex(*body) != latest_.ManifestSHA256) {
      return base::Fail(base::Error(
          "manifest doesn't match latest.json (CDN still updating? try again in a minute)"));
    }
    // The text is needed again only at the end, as the installed copy; a
    // large game's runs to megabytes, so it waits on disk under the name
    // writeAtomic would give it, and the records are read from there: the
    // text and its records are never held at once. Where it can't be
    // written it stays here.
    std::string part = installedManifestPath() + ".part";
    base::Result<manifest::Manifest> decoded;
    if (fs_.WriteFile(part, *body, 0644)) {
      bodyPart_ = std::move(part);
      std::string().swap(*body);  // assigning an empty string keeps the block
      decoded = DecodeManifestOnDisk();
    } else {
      (void)fs_.Remove(part);
      decoded = manifest::DecodeManifest(*body);
      if (!decoded) return base::Fail(base::Error::Wrap("manifest", decoded.error()));
      body_ = std::move(*body);
    }
    if (!decoded) return base::Fail(decoded.error());
    m_ = std::move(*decoded);
    if (auto s = m_.Validate(); !s) return s;
    if (auto s = CheckFileFolderConflicts(m_); !s) return s;
    return {};
  }

  // The manifest's records from its text on disk, which is checked once
  // more as it is read: what is decoded is what latest.json vouches for.
  base::Result<manifest::Manifest> DecodeManifestOnDisk() {
    auto file = fs_.OpenRead(bodyPart_);
    if (!file) return base::Fail(base::Error::Wrap("manifest", file.error()));
    base::Sha256 sum;
    int64_t size = 0;
    auto decoded = manifest::DecodeManifest([&](char* buf, size_t n) -> base::Result<size_t> {
      auto got = (*file)->Read(buf, n);
      if (got) {
        sum.Update(buf, *got);
        size += static_cast<int64_t>(*got);
      }
      return got;
    });
    if (!decoded) return base::Fail(base::Error::Wrap("manifest", decoded.error()));
    if (size != latest_.ManifestSize || sum.FinishHex() != latest_.ManifestSHA256)
      return base::Fail(base::Error("manifest changed on disk while it was read"));
    return decoded;
  }

  base::Status PlanRun() {
    // When the state says the installed manifest is this very one (a -verify
    // run, or a repair of files changed since), it isn't read again.
    const bool same = !st_->ManifestSHA.empty() && st_->ManifestSHA == latest_.ManifestSHA256;
    PlanInput in;
    in.next = &m_;
    if (same) {
      in.installed = &m_;
    } else {
      in.installed_files = [this](const auto& each, const auto& restart) {
        return u_.forEachInstalledFile(each, restart);
      };
    }
    in.state = st_;
    in.game_dir = u_.GameDir;
    in.staging = staging_;
    in.verify = u_.Verify;
    in.trusted = [this](const std::string& path) { return u_.trusted(path); };
    auto plan = MakePlan(fs_, in);
    if (!plan) return base::Fail(plan.error());
    plan_ = std::move(*plan);
    u_.stats.FilesUpToDate += plan_.UpToDate();
    u_.stats.StagedChunks += plan_.staged_chunks;
    KeepOnlyWhatIsRebuilt();
    if (auto s = CheckRunSpace(fs_, u_.Root, u_.GameDir, staging_, plan_); !s) {
      LogPlan();
      return s;
    }
    return {};
  }

  // From here on only the files to rebuild are looked at, and the new
  // spellings of files renamed by letter case: the records of a large
  // game's other files go, and the chunk lists of all but those rebuilt.
  // (Should something have to move aside, taken() reads the other paths
  // again from the manifest's text.)
  void KeepOnlyWhatIsRebuilt() {
    fileCount_ = m_.Files.size();
    plan_.actions = {};
    // Every file rebuilt (a fresh install): all stay where they are, and a
    // second array of them would only double a large game's records.
    if (plan_.rebuild.size() == m_.Files.size()) return;
    constexpr uint32_t kGone = UINT32_MAX;
    std::vector<uint32_t> at(m_.Files.size(), kGone);
    uint32_t count = 0;
    auto keep = [&](const manifest::File* f) {
      uint32_t& i = at[static_cast<size_t>(f - m_.Files.data())];
      if (i == kGone) i = count++;
    };
    for (const auto* f : plan_.rebuild) keep(f);
    for (const Drop& d : plan_.drops) {
      if (d.renamed) keep(d.renamed);
    }
    std::vector<manifest::File> kept(count);
    auto moved = [&](const manifest::File* f) {
      return &kept[at[static_cast<size_t>(f - m_.Files.data())]];
    };
    for (auto*& f : plan_.rebuild) f = moved(f);
    for (Drop& d : plan_.drops) {
      if (d.renamed) d.renamed = moved(d.renamed);
    }
    // A file moves with its chunks where they are: the plan's tables view
    // their hashes. The new spellings that aren't rebuilt keep no chunks.
    for (size_t i = 0; i < m_.Files.size(); ++i) {
      if (at[i] != kGone) kept[at[i]] = std::move(m_.Files[i]);
    }
    for (size_t k = plan_.rebuild.size(); k < kept.size(); ++k)
      std::vector<manifest::Chunk>().swap(kept[k].Chunks);
    m_.Files = std::move(kept);
  }

  // The download, and every changed file rebuilt beside its target before
  // any target changes. A file is rebuilt as soon as the chunks it needs from
  // the server are staged, most of them while the download runs; only where
  // something of the old version must first move out of the way does the
  // rebuild wait for the download to end.
  base::Status DownloadAndRebuild() {
    // Without its folder every chunk would fail as "no such file"; the
    // folder's own error names the cause (a read-only disk, a permission).
    if (auto s = fs_.MkdirAll(staging_, 0755); !s && !plan_.download.empty()) return s;
    LogPlan();
    const auto& table = plan_.download;
    auto download = [&](const std::function<void(size_t)>& staged) {
      return u_.download(ctx_, staging_, table, plan_.download_bytes, m_.Version, staged);
    };
    if (table.empty() || MustClearFolders()) {
      if (auto s = download({}); !s) return s;
      base::ReleaseFreeHeap();  // the workers' blobs
      if (auto s = ClearFolders(); !s) {
        PutBack();
        return s;
      }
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
        builtFiles_.Close();
      });
    } catch (const std::system_error&) {
      // No thread to spare: the rebuild follows the download.
    }
    auto s = download([&](size_t i) { ready.Staged(i); });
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
      built = Build(ready, rctx);
    }
    if (!s) {
      // Nothing in the game folder changes when the download fails.
      for (size_t j = 0; j < built_.size(); ++j) {
        if (built_[j]) (void)fs_.Remove(TmpOf(*plan_.rebuild[j]));
      }
      built_ = {};
      return s;
    }
    if (built && !flushed) built = std::move(flushed);
    return Finish(std::move(built));
  }

  // Flushes rebuilt files as they come, until the rebuild ends; the pass
  // after it skips them.
  base::Status FlushAsBuilt() {
    flushed_.assign(plan_.rebuild.size(), 0);
    return base::ParallelFor(kFlushWorkers, kFlushWorkers, [&](size_t, size_t) -> base::Status {
      while (auto j = builtFiles_.Take()) {
        if (auto s = FlushBuilt(*j); !s) return s;
        flushed_[*j] = 1;
      }
      return {};
    });
  }

  // Flushes rebuild[j]'s ".shnew" to the disk.
  base::Status FlushBuilt(size_t j) {
    if (auto err = ctx_.Err()) return base::Fail(*err);
    const manifest::File& f = *plan_.rebuild[j];
    if (auto st = fs_.SyncFile(TmpOf(f)); !st)
      return base::Fail(base::Error::Wrap(f.Path, st.error()));
    return {};
  }

  void LogPlan() {
    std::string line = fmt::format(
        "version {}: {} files, {} to rebuild, {} chunks ({} bytes) to download", m_.Version,
        fileCount_, plan_.rebuild.size(), plan_.download.size(), plan_.download_bytes);
    // What goes over the network, where the publisher said.
    if (auto stored = storedBytes(plan_.download); stored && !plan_.download.empty())
      line += fmt::format(", {} bytes to fetch", *stored);
    u_.Log->Log(line);
  }

  void RewritePaths() {
    plan_.sources.RewritePaths([&](const std::string& path) { return aside_.WhereFull(path); });
  }

  // From here on the rebuild reports its progress: until the download ends,
  // the download does.
  void ShowInstalling() {
    u_.ui->Status("Installing...");
    installing_ = true;
    const auto n = static_cast<int64_t>(plan_.rebuild.size());
    if (int64_t done = static_cast<int64_t>(started_.load()); done > 0 && n > 0)
      u_.ui->Progress(std::min(done, n - 1), n);
  }

  // Rebuilds the files in the order they become ready. Files are independent
  // until they replace their targets, so they are rebuilt on many threads;
  // the outcome is as if done in order: the first failing file (in rebuild
  // order) is reported, and no file after it is rebuilt once it failed.
  base::Status Build(ReadyFiles& ready, const base::Context& ctx) {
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
        base::Slots::Held turn(whileDownloading_);
        return u_.assemble(ctx, tmp, staging_, lookup, f, &plan_.download);
      };
      if (auto st = assemble(); !st) {
        (void)fs_.Remove(tmp);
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

  // After the rebuild: every rebuilt file reaches the disk before any
  // replaces its target, or, after a failure, no ".shnew" of the run stays.
  // Those flushed beside the rebuild's end are done; a file flushed by its
  // rebuild worker as soon as it was written held that worker (the 1 GiB
  // game's rebuild: 1.0 s that way, 0.7 to 0.8 s flushed after it).
  base::Status Finish(base::Status s) {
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

  // A file of this version whose folder is a file of the old one (or
  // something else that isn't a folder) can't even be rebuilt beside its
  // target: that obstacle moves aside first. Folders in the way of files
  // move at replace time.
  base::Status ClearFolders() {
    return EachObstacle([&](const manifest::File& f, const std::string& rel) -> base::Status {
      if (auto s = aside_.Move(rel, taken()); !s)
        return base::Fail(base::Wrapf(s.error(), "{}: can't move {} out of the way", f.Path, rel));
      return {};
    });
  }
  bool MustClearFolders() {
    bool found = false;
    (void)EachObstacle([&](const manifest::File&, const std::string&) -> base::Status {
      found = true;
      return base::Fail(base::Error("one is enough"));  // stops the walk
    });
    return found;
  }
  // Calls `fn` with each rebuilt file's first folder on disk that isn't one,
  // until `fn` fails.
  base::Status EachObstacle(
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
        break;
      }
    }
    return {};
  }

  // Replaces in order; what was replaced before a failure stays and is saved.
  base::Status Replace() {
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

  // The state as its file has it, with the entries of the files that
  // planning found intact.
  void LoadStateAgain() {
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

  // Deletes what the new version no longer has.
  void DeleteDropped() {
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

  // For each downloaded chunk, the last file to replace that takes it.
  void PlanClearing() {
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

  // Every file is rebuilt: what is left to do needs no chunk, and the chunk
  // lists and the tables that led there are most of what a large game's run
  // holds (the views in the tables point into the lists).
  void DropChunks() {
    plan_.sources = {};
    plan_.download = {};
    for (auto& f : m_.Files) std::vector<manifest::Chunk>().swap(f.Chunks);
  }

  base::Status Record() {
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
        if (st_->Files.contains(path) && (path == from || path.starts_with(from + "/")))
          return true;
      }
      return false;
    });
    (void)fs_.RemoveAll(staging_);
    u_.Log->Logf("installed {}", m_.Version);
    return {};
  }

  // Removes a file of the old version; false if it stays (and keeps its entry).
  bool RemoveOld(const std::string& path, const std::string& full) {
    if (auto s = fs_.Remove(full); !s && !s.error().Is(base::ErrorKind::kNotFound)) {
      u_.Log->Logf("could not delete {}: {}", path, s.error().message());
      return false;
    }
    u_.stats.FilesDeleted++;
    Touched(full);
    removeEmptyParents(fs_, std::string(base::Dir(full)), u_.GameDir);
    return true;
  }

  // Notes that the swap changed `path`'s folder, and with it every folder up
  // to the game folder (one made for a new file is a new name in its parent).
  void Touched(const std::string& path) {
    for (std::string_view dir = base::Dir(path); dir.size() >= u_.GameDir.size();
         dir = base::Dir(dir)) {
      if (!changedDirs_.emplace(dir).second) break;  // its parents are in already
      if (dir.size() == u_.GameDir.size()) break;
    }
  }

  // One flush per changed folder, many at once: the flushes of one file
  // system's journal overlap. (One flush of the whole file system instead
  // also writes what other programs left unflushed.)
  base::Status SyncChangedFolders() {
    std::vector<std::string> dirs(changedDirs_.begin(), changedDirs_.end());
    changedDirs_.clear();
    return base::ParallelFor(dirs.size(), kFlushWorkers, [&](size_t i, size_t) -> base::Status {
      auto s = fs_.SyncDir(dirs[i]);
      // Emptied and removed since: its parent's flush covers that.
      if (!s && !s.error().Is(base::ErrorKind::kNotFound)) return s;
      return {};
    });
  }

  void MakeExecutable(const std::string& path) {
    if (auto s = fs_.MakeExecutable(path); !s)
      u_.Log->Logf("can't make the launch file executable: {}", s.error().message());
  }

  // After a failure: no ".shnew" of the run stays, and what moved aside goes back.
  void CleanUp() {
    for (const auto* f : pending_) (void)fs_.Remove(TmpOf(*f));
    PutBack();
  }

  void PutBack() {
    aside_.PutBack(plan_.rebuild, [this](const manifest::File& f) { return TmpOf(f); });
  }

  // Where a file is rebuilt: beside its target. Made when needed, not kept:
  // a large game would hold every path once more.
  std::string TmpOf(const manifest::File& f) const {
    return base::SiblingName(u_.gamePath(f.Path), manifest::kTempSuffix);
  }

  // Whether a lower-cased game path is claimed by the new version. The
  // table is made the first time something has to move aside, from the
  // manifest's text (its records are gone by then); should that text no
  // longer be readable, every name counts as claimed, and nothing moves.
  std::function<bool(const std::string&)> taken() {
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

}  // namespace

// Nothing may escape the engine as an exception: whatever a hostile server
// or a full machine causes ends as a failed update, which keeps the
// installed game playable.
base::Status Updater::Run(const base::Context& ctx, const manifest::Latest& latest) {
  try {
    return runUpdate(ctx, latest);
  } catch (const std::bad_alloc&) {
    return base::Fail(base::Error("out of memory"));
  } catch (const std::exception& e) {
    return base::Fail(base::Errorf("update stopped: {}", e.what()));
  }
}

base::Status Updater::runUpdate(const base::Context& ctx, const manifest::Latest& latest) {
  init();
  inFlight = ChunksToKeepInFlight(manifest::ChunksInFlight(latest), http_->RoundTrip());
  streamChunks = inFlight > kBaseInFlight;
  if (manifest::ChunksInFlight(latest) > kBaseInFlight) {
    auto rtt = http_->RoundTrip();
    Log->Logf("chunk requests in flight: {} of {} allowed (round trip {})", inFlight,
              manifest::ChunksInFlight(latest),
              rtt ? fmt::format("{:.2f} ms", static_cast<double>(rtt->count()) / 1000) : "unknown");
  }
  const StateHeader& st = LoadStateHeader(latest);
  (void)fs->MkdirAll(GameDir, 0755);
  (void)fs->MkdirAll(DataDir, 0755);
  std::string staging = base::JoinPath(DataDir, "staging");
  std::string asideJournal = base::JoinPath(DataDir, "moved-aside.json");

  if (st.ManifestSHA == latest.ManifestSHA256 && !Verify && allTrusted()) {
    Log->Logf("up to date: {}", st.Version);
    stats.FilesUpToDate = static_cast<int>(stateFileCount());
    // A run killed after saving the state leaves its staging folder (and
    // perhaps the journal of what it moved aside) behind. Clearing them
    // reads no game file's content.
    (void)fs->RemoveAll(staging);
    if (fs->Stat(asideJournal)) {
      Aside aside(*fs, GameDir, asideJournal);
      aside.Recover();
      aside.Finish(*Log, [](const std::string&) { return false; });
    }
    return {};
  }

  Aside aside(*fs, GameDir, asideJournal);
  aside.Recover();
  return UpdateRun(*this, ctx, latest, std::move(staging), aside).Go();
}

void removeEmptyParents(base::FileSystem& fs, const std::string& folder, const std::string& root) {
  std::string dir = base::CleanPath(folder);
  std::string top = base::CleanPath(root);
  // Only real, empty folders go: a linked folder stays, whatever it holds.
  while (dir.size() > top.size() && dir.starts_with(top) && fs.RemoveDir(dir)) {
    dir = std::string(base::Dir(dir));
  }
}

}  // namespace update

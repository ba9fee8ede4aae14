// The update run: decide whether the install is current, fetch and check the
// manifest, plan which chunks come from disk and which from the server,
// download, rebuild every changed file beside its target, swap them in
// together, delete what the new version dropped, and record the result.
#include <algorithm>
#include <atomic>
#include <exception>
#include <new>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "base/unicode.h"
#include "update/offline.h"
#include "update/updater.h"

namespace update {
namespace {

constexpr int64_t kManifestLimit = 256ll << 20;
// More rebuild workers than cores: every rebuilt file is flushed to disk, and
// with many workers those waits overlap (measured: 16 cut the rebuild of a
// 4,096-file game from 5.1 s with 2 workers to 2.9 s). Each holds one chunk.
constexpr size_t kRebuildWorkers = 16;

// A file whose path is also a folder of another file can never be installed;
// say so before anything is downloaded.
base::Status CheckFileFolderConflicts(const manifest::Manifest& m) {
  std::vector<std::string> lower;
  lower.reserve(m.Files.size());
  for (const auto& f : m.Files) lower.push_back(base::ToLower(f.Path) + "/");
  std::vector<size_t> order(lower.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return lower[a] < lower[b]; });
  // Everything under "x/" sorts right after it, so a neighbour check finds any conflict.
  for (size_t k = 0; k + 1 < order.size(); ++k) {
    if (lower[order[k + 1]].starts_with(lower[order[k]])) {
      return base::Fail(base::Errorf("{}: a file of this version is also a folder of {}",
                                     m.Files[order[k]].Path, m.Files[order[k + 1]].Path));
    }
  }
  return {};
}

// Runs fn(0) ... fn(n - 1) on `threads` threads (default: one per core). The
// calling thread works too, so a thread that can't be started only slows it
// down. The first exception of any thread is rethrown on the calling thread
// once all have ended.
void ForEachParallel(size_t n, const std::function<void(size_t)>& fn, size_t threads = 0) {
  if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
  threads = std::min(n, threads);
  std::atomic<size_t> next{0};
  std::mutex mu;
  std::exception_ptr first;
  auto work = [&] {
    try {
      for (size_t i; (i = next.fetch_add(1)) < n;) fn(i);
    } catch (...) {
      std::lock_guard lock(mu);
      if (!first) first = std::current_exception();
      next = n;
    }
  };
  {
    std::vector<std::jthread> pool;
    try {
      pool.reserve(threads);
      for (size_t t = 1; t < threads; ++t) pool.emplace_back(work);
    } catch (const std::exception&) {
      // Fewer threads: the ones started and this one do the rest.
    }
    work();
  }  // joins
  if (first) std::rethrow_exception(first);
}

// Adds without overflowing: a hostile manifest may claim any sizes.
int64_t SaturatingAdd(int64_t a, int64_t b) {
  int64_t r;
  return __builtin_add_overflow(a, b, &r) ? INT64_MAX : r;
}

struct pending {
  std::string tmp;
  std::string target;
  const manifest::File* f;
};

// What of the old version was moved out of the new version's way: a folder
// where a file now goes, or a file where a folder now goes. Nothing is
// deleted early: the delete step finds the old files at their new place, a
// failed run puts them back, and the journal in the data folder, written
// before anything moves, lets the next run do either after a kill.
class Aside {
 public:
  Aside(base::FileSystem& fs, std::string gameDir, std::string journal)
      : fs_(fs), game_(std::move(gameDir)), journal_(std::move(journal)) {}

  // Takes over the journal of an interrupted run: what was moved and whose
  // place is still free goes back; what has been replaced meanwhile stays
  // aside for the delete step.
  void Recover() {
    if (!fs_.Stat(journal_)) return;
    if (auto data = fs_.ReadFile(journal_)) (void)base::DecodeJsonLenient(*data, moved_);
    std::erase_if(moved_, [&](const auto& e) {
      const auto& [to, from] = e;
      // A hand-edited journal must never lead outside the game folder.
      if (!manifest::CheckPath(to) || !manifest::CheckPath(from)) return true;
      if (!fs_.Stat(full(to))) return true;
      return vacant(from) && fs_.Rename(full(to), full(from));
    });
    (void)save();
  }

  // Moves the game path `rel` aside, to a free name beside it that `taken`
  // (lower-cased) doesn't claim.
  base::Status Move(const std::string& rel, const std::function<bool(const std::string&)>& taken) {
    std::string to;
    for (int k = 1;; ++k) {
      if (k > 100) return base::Fail(base::Errorf("no free name beside {}", rel));
      to = rel + ".shold" + (k > 1 ? std::to_string(k) : "");
      if (!taken(base::ToLower(to)) && vacant(to)) break;
    }
    moved_[to] = rel;
    if (auto s = save(); !s) {
      moved_.erase(to);
      return s;
    }
    if (auto s = fs_.Rename(full(rel), full(to)); !s) {
      moved_.erase(to);
      (void)save();
      return s;
    }
    return {};
  }

  // Where a file of the old version is now, as a full path.
  std::string Where(const std::string& rel) const {
    for (const auto& [to, from] : moved_) {
      if (rel == from) return full(to);
      if (rel.size() > from.size() && rel.starts_with(from) && rel[from.size()] == '/')
        return full(to + rel.substr(from.size()));
    }
    return full(rel);
  }
  // The same for a full path under the game folder.
  std::string WhereFull(const std::string& path) const {
    if (moved_.empty() || !path.starts_with(game_ + "/")) return path;
    return Where(path.substr(game_.size() + 1));
  }

  // After a failed run: the folders made for rebuilt files under a moved
  // path are removed once empty, then everything whose place is free again
  // goes back.
  void PutBack(const std::vector<std::string>& tmps) {
    if (moved_.empty()) return;
    for (const auto& [to, from] : moved_) {
      std::string dest = full(from);
      for (const auto& tmp : tmps) {
        if (tmp.starts_with(dest + "/"))
          removeEmptyParents(fs_, std::string(base::Dir(tmp)), std::string(base::Dir(dest)));
      }
    }
    std::erase_if(moved_, [&](const auto& e) {
      return vacant(e.second) && fs_.Rename(full(e.first), full(e.second));
    });
    (void)save();
  }

  // After a completed run: what is still aside holds only what the delete
  // step had to leave (`stillOld` says which old files it couldn't delete)
  // or files that were never the game's; the latter are kept and said so.
  void Finish(base::Logger& log, const std::function<bool(const std::string&)>& stillOld) {
    std::erase_if(moved_, [&](const auto& e) {
      const auto& [to, from] = e;
      if (!fs_.Stat(full(to))) return true;
      if (stillOld(from)) return false;
      log.Logf("kept {}: it holds files that aren't the game's", to);
      return true;
    });
    (void)save();
  }

 private:
  std::string full(const std::string& rel) const { return base::JoinPath(game_, rel); }
  bool vacant(const std::string& rel) {
    auto fi = fs_.Stat(full(rel));
    return !fi && fi.error().Is(base::ErrorKind::kNotFound);
  }
  base::Status save() {
    if (moved_.empty()) {
      auto s = fs_.Remove(journal_);
      return s || s.error().Is(base::ErrorKind::kNotFound) ? base::Status{} : s;
    }
    std::string text = "{";
    for (const auto& [to, from] : moved_)
      text += (text.size() > 1 ? ",\n " : "\n ") + JsonQuote(to) + ": " + JsonQuote(from);
    text += "\n}";
    return writeAtomic(fs_, journal_, text);
  }

  base::FileSystem& fs_;
  std::string game_, journal_;
  std::map<std::string, std::string> moved_;  // aside name -> original path, both in the game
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
  State& st = LoadState();
  (void)fs->MkdirAll(GameDir, 0755);
  (void)fs->MkdirAll(DataDir, 0755);
  std::string staging = base::JoinPath(DataDir, "staging");
  std::string asideJournal = base::JoinPath(DataDir, "moved-aside.json");

  if (st.ManifestSHA == latest.ManifestSHA256 && !Verify && allTrusted()) {
    Log->Logf("up to date: {}", st.Version);
    stats.FilesUpToDate = static_cast<int>(st.Files.size());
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

  ui->Status(fmt::format("Checking files for version {}...", latest.Version));
  auto body = get(ctx, latest.Manifest, std::chrono::seconds(60), kManifestLimit);
  if (!body) return base::Fail(OfflineError(body.error()));
  if (static_cast<int64_t>(body->size()) != latest.ManifestSize ||
      manifest::SHA256Hex(*body) != latest.ManifestSHA256) {
    return base::Fail(base::Error(
        "manifest doesn't match latest.json (CDN still updating? try again in a minute)"));
  }
  auto decoded = manifest::DecodeManifest(*body);
  if (!decoded) return base::Fail(base::Error::Wrap("manifest", decoded.error()));
  const manifest::Manifest& m = *decoded;
  if (auto s = m.Validate(); !s) return s;
  if (auto s = CheckFileFolderConflicts(m); !s) return s;

  // Which files of the installed version may lend chunks, decided against
  // the state as it was loaded (the classification below changes it).
  struct OldFile {
    const manifest::File* f;
    std::string path;
    bool vouched;  // the state vouches for it: no reading needed
    int64_t size;  // what the state recorded
  };
  std::optional<manifest::Manifest> old = loadInstalledManifest();
  std::vector<OldFile> oldFiles;
  if (old) {
    for (const auto& f : old->Files) {
      auto it = st.Files.find(f.Path);
      if (it == st.Files.end() || it->second.SHA256 != f.SHA256) continue;
      oldFiles.push_back({&f, gamePath(f.Path), trusted(f.Path) && !Verify, it->second.Size});
    }
  }

  // Classify the new files. Files the state can't vouch for but whose size
  // matches are hashed, on all cores; the outcome is applied in manifest order.
  struct Candidate {
    const manifest::File* f;
    std::string target;
    base::FileInfo info;
    std::optional<std::string> hash;
  };
  std::vector<Candidate> candidates;
  std::vector<const manifest::File*> rebuild;
  std::vector<int> verdict(m.Files.size(), -1);  // -1 rebuild, -2 up to date, else candidate index
  for (size_t i = 0; i < m.Files.size(); ++i) {
    const manifest::File& f = m.Files[i];
    auto it = st.Files.find(f.Path);
    if (it != st.Files.end() && it->second.SHA256 == f.SHA256 && trusted(f.Path) && !Verify) {
      verdict[i] = -2;
      continue;
    }
    std::string target = gamePath(f.Path);
    auto fi = fs->Stat(target);
    if (fi && fi->type == base::FileType::kRegular && fi->size == f.Size) {
      verdict[i] = static_cast<int>(candidates.size());
      candidates.push_back({&f, std::move(target), *fi, std::nullopt});
    }
  }
  ForEachParallel(candidates.size(), [&](size_t k) {
    if (auto h = hashFile(*fs, candidates[k].target)) candidates[k].hash = std::move(*h);
  });
  std::vector<const Candidate*> adopted;
  for (size_t i = 0; i < m.Files.size(); ++i) {
    const manifest::File& f = m.Files[i];
    if (verdict[i] == -2) {
      stats.FilesUpToDate++;
      continue;
    }
    if (verdict[i] >= 0) {
      const Candidate& c = candidates[static_cast<size_t>(verdict[i])];
      if (c.hash && *c.hash == f.SHA256) {
        st.Files[f.Path] = FileState{c.info.size, c.info.mtime_ns, *c.hash};
        adopted.push_back(&c);
        stats.FilesUpToDate++;
        continue;
      }
    }
    rebuild.push_back(&f);
  }

  // Chunk sources on disk; the first entry made for a hash stays: files of
  // the installed version first, then files just found intact. Only chunks
  // that a rebuilt file needs can ever be asked for, so only those are read.
  std::unordered_set<std::string_view> needed;
  for (const auto* f : rebuild) {
    for (const auto& c : f->Chunks) needed.insert(c.Hash);
  }
  std::unordered_map<std::string, source> sources;
  std::string buf;
  for (const OldFile& o : oldFiles) {
    std::unique_ptr<base::ReadableFile> file;
    bool opened = false;
    int64_t off = 0;
    int64_t limit = o.size;  // trusted: the state's size is the size on disk
    for (const auto& c : o.f->Chunks) {
      int64_t at = off;
      off = SaturatingAdd(off, c.Size);
      if (!needed.contains(c.Hash)) continue;
      // A hand-edited manifest.json may claim chunks the file can't hold:
      // nothing is read or allocated past the file's size on disk.
      if (off > limit) break;
      if (o.vouched) {
        sources.try_emplace(c.Hash, source{o.path, at, c.Size});
        continue;
      }
      if (!opened) {
        opened = true;
        auto fi = fs->Stat(o.path);
        if (fi) {
          limit = fi->size;
          if (auto r = fs->OpenRead(o.path)) file = std::move(*r);
        }
      }
      if (!file) break;
      if (sources.contains(c.Hash)) continue;
      buf.resize(static_cast<size_t>(c.Size));
      auto n = file->ReadAt(at, buf.data(), buf.size());
      if (n && *n == buf.size() && manifest::SHA256Hex(buf) == c.Hash) {
        sources.emplace(c.Hash, source{o.path, at, c.Size});
      }
    }
  }
  for (const Candidate* c : adopted) {
    int64_t off = 0;
    for (const auto& ch : c->f->Chunks) {
      if (needed.contains(ch.Hash)) sources.try_emplace(ch.Hash, source{c->target, off, ch.Size});
      off += ch.Size;
    }
  }

  (void)fs->MkdirAll(staging, 0755);
  std::map<std::string, int64_t> table;
  int64_t total = 0;
  for (const auto* f : rebuild) {
    for (const auto& c : f->Chunks) {
      if (table.contains(c.Hash) || sources.contains(c.Hash)) continue;
      auto fi = fs->Stat(base::JoinPath(staging, c.Hash));
      if (fi && fi->type == base::FileType::kRegular && fi->size == c.Size) {
        stats.StagedChunks++;
        continue;
      }
      table.emplace(c.Hash, c.Size);
      total = SaturatingAdd(total, c.Size);
    }
  }
  Log->Logf("version {}: {} files, {} to rebuild, {} chunks ({} bytes) to download", m.Version,
            m.Files.size(), rebuild.size(), table.size(), total);
  if (auto s = download(ctx, staging, table, total, m.Version); !s) return s;

  // A file of this version whose folder is a file of the old one (or
  // something else that isn't a folder) can't even be rebuilt beside its
  // target: that obstacle moves aside now. Folders in the way of files move
  // at replace time.
  std::unordered_set<std::string> takenNames, folders;
  for (const auto& f : m.Files) {
    std::string low = base::ToLower(f.Path);
    for (size_t k = low.find('/'); k != std::string::npos; k = low.find('/', k + 1))
      takenNames.insert(low.substr(0, k));
    takenNames.insert(std::move(low));
  }
  auto taken = [&](const std::string& low) { return takenNames.contains(low); };
  std::vector<std::string> tmps;
  tmps.reserve(rebuild.size());
  for (const auto* f : rebuild)
    tmps.push_back(gamePath(f->Path) + std::string(manifest::kTempSuffix));
  for (const auto* f : rebuild) {
    for (size_t k = f->Path.find('/'); k != std::string::npos; k = f->Path.find('/', k + 1)) {
      std::string rel = f->Path.substr(0, k);
      if (folders.contains(rel)) continue;
      auto fi = fs->Stat(gamePath(rel));
      if (!fi) break;  // missing: made when the file is rebuilt
      if (fi->type == base::FileType::kDir) {
        folders.insert(rel);
        continue;
      }
      if (auto s = aside.Move(rel, taken); !s) {
        aside.PutBack(tmps);
        return base::Fail(base::Wrapf(s.error(), "{}: can't move {} out of the way", f->Path, rel));
      }
      break;
    }
  }
  for (auto& [_, src] : sources) src.path = aside.WhereFull(src.path);

  // Rebuild every file beside its target before any target changes.
  ui->Status("Installing...");
  std::vector<pending> pend;
  auto cleanup = [&] {
    for (const auto& p : pend) (void)fs->Remove(p.tmp);
    aside.PutBack(tmps);
  };
  SourceLookup lookup = [&](const std::string& hash) -> const source* {
    auto it = sources.find(hash);
    return it == sources.end() ? nullptr : &it->second;
  };
  // Files are independent until they replace their targets, so they are
  // rebuilt on all cores; the outcome is as if done in order: the first
  // failing file (in rebuild order) is reported and every ".shnew" of the
  // run is deleted.
  const size_t n = rebuild.size();
  std::vector<std::optional<base::Error>> failed(n);
  std::vector<char> built(n, 0);
  std::atomic<size_t> started{0};
  std::atomic<bool> stop{false};
  ForEachParallel(
      n,
      [&](size_t j) {
        if (stop) return;
        if (auto err = ctx.Err()) {
          failed[j] = *err;
          stop = true;
          return;
        }
        ui->Progress(static_cast<int64_t>(started.fetch_add(1)), static_cast<int64_t>(n));
        const manifest::File& f = *rebuild[j];
        const std::string& tmp = tmps[j];
        if (auto s = assemble(ctx, tmp, staging, lookup, f); !s) {
          (void)fs->Remove(tmp);
          failed[j] = base::Error::Wrap(f.Path, s.error());
          stop = true;
          return;
        }
        built[j] = 1;
      },
      kRebuildWorkers);
  for (size_t j = 0; j < n; ++j) {
    if (built[j]) pend.push_back(pending{tmps[j], gamePath(rebuild[j]->Path), rebuild[j]});
  }
  for (size_t j = 0; j < n; ++j) {
    if (failed[j]) {
      cleanup();
      return base::Fail(*failed[j]);
    }
  }

  // Replace, in order; what was replaced before a failure stays and is saved.
  std::string launchPath = m.Launch.empty() ? "" : gamePath(m.Launch);
  size_t done = 0;
  for (; done < pend.size(); ++done) {
    const pending& p = pend[done];
    if (p.target == launchPath) {
      if (auto s = fs->MakeExecutable(p.tmp); !s)
        Log->Logf("can't make the launch file executable: {}", s.error().message());
    }
    // A folder of the old version where this file goes (a linked one too).
    base::Status s;
    if (auto fi = fs->Stat(p.target); fi && fi->type == base::FileType::kDir)
      s = aside.Move(p.f->Path, taken);
    if (s) s = fs->Rename(p.tmp, p.target);
    if (!s) {
      auto err = base::Wrapf(s.error(), "can't replace {} (is the game running?)", p.f->Path);
      pend.erase(pend.begin(), pend.begin() + static_cast<std::ptrdiff_t>(done));
      (void)saveState();
      cleanup();
      return base::Fail(std::move(err));
    }
    if (auto fi = fs->Stat(p.target))
      st.Files[p.f->Path] = FileState{fi->size, fi->mtime_ns, p.f->SHA256};
    stats.FilesRebuilt++;
  }
  pend.clear();
  // An adopted launch file may have come without its execute bits.
  if (!launchPath.empty()) {
    if (auto s = fs->MakeExecutable(launchPath); !s)
      Log->Logf("can't make the launch file executable: {}", s.error().message());
  }

  // Delete what the new version no longer has.
  std::unordered_map<std::string, const manifest::File*> exact, lower;
  for (const auto& f : m.Files) {
    exact.emplace(f.Path, &f);
    lower.emplace(base::ToLower(f.Path), &f);
  }
  std::vector<std::string> gone;
  for (const auto& [path, _] : st.Files) {
    if (!exact.contains(path)) gone.push_back(path);  // std::map: byte order already
  }
  // Removes a file of the old version; false if it stays (and keeps its entry).
  auto removeOld = [&](const std::string& path, const std::string& full) {
    if (auto s = fs->Remove(full); !s && !s.error().Is(base::ErrorKind::kNotFound)) {
      Log->Logf("could not delete {}: {}", path, s.error().message());
      return false;
    }
    stats.FilesDeleted++;
    removeEmptyParents(*fs, std::string(base::Dir(full)), GameDir);
    return true;
  };
  for (const std::string& path : gone) {
    std::string full = aside.Where(path);
    bool remove;
    if (auto same = lower.find(base::ToLower(path)); same != lower.end()) {
      // Only the letter case changed. On a case-sensitive disk the old spelling
      // is a file of its own: remove it unless it is the new file itself.
      auto oldInfo = fs->Stat(full);
      auto newInfo = fs->Stat(gamePath(same->second->Path));
      remove = oldInfo && !oldInfo->is_dir &&
               !(newInfo && newInfo->dev == oldInfo->dev && newInfo->ino == oldInfo->ino);
    } else {
      remove = static_cast<bool>(manifest::CheckPath(path));
    }
    if (remove && !removeOld(path, full)) continue;
    st.Files.erase(path);
  }

  st.Version = m.Version;
  st.Channel = Channel;
  st.ManifestSHA = latest.ManifestSHA256;
  st.Launch = m.Launch;
  if (auto s = writeAtomic(*fs, base::JoinPath(DataDir, "manifest.json"), *body); !s) return s;
  if (auto s = saveState(); !s) return s;
  aside.Finish(*Log, [&](const std::string& from) {
    for (const auto& [path, _] : st.Files) {
      if (!exact.contains(path) && (path == from || path.starts_with(from + "/"))) return true;
    }
    return false;
  });
  (void)fs->RemoveAll(staging);
  Log->Logf("installed {}", m.Version);
  return {};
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

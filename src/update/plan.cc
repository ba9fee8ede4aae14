#include "update/plan.h"

#include <algorithm>
#include <memory>
#include <unordered_map>

#include "base/parallel.h"
#include "base/sha256.h"
#include "base/unicode.h"
#include "update/hash_file.h"

namespace update {
namespace {

// Adds without overflowing: a hostile manifest may claim any sizes.
int64_t SaturatingAdd(int64_t a, int64_t b) {
  int64_t r;
  return __builtin_add_overflow(a, b, &r) ? INT64_MAX : r;
}

constexpr uint32_t kNone = UINT32_MAX;

// Files the state can't vouch for are looked at on all cores, and those
// whose size matches are hashed. The largest go first: a core left alone
// with one big file at the end would idle the others. The outcome is applied
// in manifest order, so it doesn't depend on which core took which file.
base::Status ClassifyFiles(base::FileSystem& fs, const PlanInput& in, Plan& plan,
                           std::vector<const manifest::File*>& found) {
  const manifest::Manifest& m = *in.next;
  plan.actions.assign(m.Files.size(), FileAction::kRebuild);
  std::vector<uint32_t> order;
  for (size_t i = 0; i < m.Files.size(); ++i) {
    const manifest::File& f = m.Files[i];
    if (!in.verify) {
      auto it = in.state->Files.find(f.Path);
      if (it != in.state->Files.end() && it->second.SHA256 == f.SHA256 && in.trusted(f.Path)) {
        plan.actions[i] = FileAction::kUpToDate;
        continue;
      }
    }
    order.push_back(static_cast<uint32_t>(i));
  }
  std::stable_sort(order.begin(), order.end(),
                   [&](uint32_t a, uint32_t b) { return m.Files[a].Size > m.Files[b].Size; });

  // Each worker keeps its read buffer and what it found intact.
  struct Intact {
    uint32_t index;
    base::FileInfo info;
  };
  struct Worker {
    base::PageBuffer buf;
    std::vector<Intact> intact;
  };
  std::vector<Worker> workers(base::ThreadCount(0));
  // A file that can't be read is rebuilt; only an exception (out of memory)
  // ends the run.
  auto hashed =
      base::ParallelFor(order.size(), workers.size(), [&](size_t k, size_t w) -> base::Status {
        const manifest::File& f = m.Files[order[k]];
        std::string target = base::JoinPath(in.game_dir, f.Path);
        auto fi = fs.Stat(target);
        if (!fi || fi->type != base::FileType::kRegular || fi->size != f.Size) return {};
        auto h = hashFile(fs, target, workers[w].buf);
        if (h && *h == f.SHA256) workers[w].intact.push_back({order[k], *fi});
        return {};
      });
  if (!hashed) return hashed;
  std::vector<Intact> intact;
  for (Worker& w : workers) intact.insert(intact.end(), w.intact.begin(), w.intact.end());
  std::vector<Worker>().swap(workers);  // their buffers go
  std::ranges::sort(intact, {}, &Intact::index);
  for (const Intact& c : intact) {
    const manifest::File& f = m.Files[c.index];
    plan.actions[c.index] = FileAction::kAdopt;
    plan.adopted[f.Path] = FileState{c.info.size, c.info.mtime_ns, f.SHA256};
    found.push_back(&f);
  }
  for (size_t i = 0; i < m.Files.size(); ++i) {
    if (plan.actions[i] == FileAction::kRebuild) plan.rebuild.push_back(&m.Files[i]);
  }
  return {};
}

// Chunk sources on disk; the first entry made for a hash stays: files of the
// installed version first, then files just found intact. Only chunks that a
// rebuilt file needs can ever be asked for, so only those are read.
void FindSources(base::FileSystem& fs, const PlanInput& in,
                 const std::vector<const manifest::File*>& found, Plan& plan) {
  // The hashes rebuilt files need, sorted and each once, as the new
  // manifest's own; beside each, where it was found (kNone: not yet).
  std::vector<const manifest::HexHash*> needed;
  for (const auto* f : plan.rebuild) {
    for (const auto& c : f->Chunks) needed.push_back(&c.Hash);
  }
  auto hashOf = [](const manifest::HexHash* h) -> const manifest::HexHash& { return *h; };
  std::ranges::sort(needed, {}, hashOf);
  needed.erase(std::ranges::unique(needed, {}, hashOf).begin(), needed.end());
  needed.shrink_to_fit();
  if (needed.empty()) return;  // nothing is rebuilt, or only empty files
  struct Found {
    uint32_t file = kNone;
    int64_t off = 0;
    int64_t size = 0;
  };
  std::vector<Found> where(needed.size());
  std::vector<std::string> paths;
  auto slot = [&](const manifest::HexHash& hash) -> Found* {
    auto it = std::ranges::lower_bound(needed, hash, {}, hashOf);
    if (it == needed.end() || **it != hash) return nullptr;
    return &where[static_cast<size_t>(it - needed.begin())];
  };
  // A file's index in `paths`, added when it first lends a chunk.
  auto lender = [&](uint32_t& index, const std::string& path) {
    if (index == kNone) {
      index = static_cast<uint32_t>(paths.size());
      paths.push_back(path);
    }
    return index;
  };

  // A file of the installed version lends its chunks when the state
  // records it as holding exactly that version's content; without reading
  // it when the state vouches for it.
  std::string buf;
  auto lend = [&](const manifest::File& f) {
    auto entry = in.state->Files.find(f.Path);
    if (entry == in.state->Files.end() || entry->second.SHA256 != f.SHA256) return;
    const std::string path = base::JoinPath(in.game_dir, f.Path);
    const bool vouched = !in.verify && in.trusted(f.Path);
    std::unique_ptr<base::ReadableFile> file;
    bool opened = false;
    uint32_t index = kNone;
    int64_t off = 0;
    int64_t limit = entry->second.Size;  // vouched for: the state's size is the size on disk
    for (const auto& c : f.Chunks) {
      int64_t at = off;
      off = SaturatingAdd(off, c.Size);
      Found* w = slot(c.Hash);
      if (!w) continue;
      // A hand-edited manifest.json may claim chunks the file can't hold:
      // nothing is read or allocated past the file's size on disk.
      if (off > limit) break;
      if (vouched) {
        if (w->file == kNone) *w = {lender(index, path), at, c.Size};
        continue;
      }
      if (!opened) {
        opened = true;
        auto fi = fs.Stat(path);
        if (fi) {
          limit = fi->size;
          if (auto r = fs.OpenRead(path)) file = std::move(*r);
        }
      }
      if (!file) break;
      if (w->file != kNone) continue;
      buf.resize(static_cast<size_t>(c.Size));
      auto n = file->ReadAt(at, buf.data(), buf.size());
      if (n && *n == buf.size() && base::Sha256Of(buf) == c.Hash)
        *w = {lender(index, path), at, c.Size};
    }
  };
  if (in.installed) {
    for (const auto& f : in.installed->Files) lend(f);
  } else if (in.installed_files) {
    // Read as it goes, the installed manifest is never held whole; should
    // it turn out invalid, nothing of it counts.
    auto forget = [&] {
      std::fill(where.begin(), where.end(), Found{});
      paths.clear();
    };
    if (!in.installed_files([&](manifest::File& f) { lend(f); }, forget)) forget();
  }
  for (const manifest::File* f : found) {
    uint32_t index = kNone;
    int64_t off = 0;
    for (const auto& ch : f->Chunks) {
      Found* w = slot(ch.Hash);
      if (w && w->file == kNone) {
        if (index == kNone) index = lender(index, base::JoinPath(in.game_dir, f->Path));
        *w = {index, off, ch.Size};
      }
      off += ch.Size;
    }
  }

  for (auto& path : paths) plan.sources.AddFile(std::move(path));
  plan.sources.Reserve(static_cast<size_t>(
      std::count_if(where.begin(), where.end(), [](const Found& w) { return w.file != kNone; })));
  for (size_t i = 0; i < needed.size(); ++i) {
    const Found& w = where[i];
    if (w.file != kNone) plan.sources.Add(*needed[i], w.file, w.off, w.size);
  }
}

// What neither the disk nor an earlier run's staging folder has is downloaded.
// A large game's fresh install downloads tens of thousands of chunks, so the
// table is one array of pointers to the manifest's records, not a node and a
// string per chunk. The references of one hash are looked at in file order: the first
// one that isn't staged is downloaded, with its size, and those after it
// aren't looked at.
void PlanDownload(base::FileSystem& fs, const std::string& staging, Plan& plan) {
  size_t count = 0;
  for (const auto* f : plan.rebuild) count += f->Chunks.size();
  std::vector<ChunkToFetch> refs;
  refs.reserve(count);
  for (const auto* f : plan.rebuild) {
    for (const auto& c : f->Chunks) {
      if (!plan.sources.contains(c.Hash)) refs.push_back({&c});
    }
  }
  std::ranges::stable_sort(refs, {}, &ChunkToFetch::hash);
  size_t distinct = 0;
  for (size_t i = 0; i < refs.size(); ++i)
    distinct += i == 0 || refs[i].hash() != refs[i - 1].hash();
  plan.download.reserve(distinct);
  for (size_t i = 0; i < refs.size();) {
    size_t end = i;
    while (end < refs.size() && refs[end].hash() == refs[i].hash()) ++end;
    for (; i < end; ++i) {
      auto fi = fs.Stat(base::JoinPath(staging, refs[i].hash().text()));
      if (fi && fi->type == base::FileType::kRegular && fi->size == refs[i].size()) {
        plan.staged_chunks++;
        continue;
      }
      plan.download.push_back(refs[i]);
      plan.download_bytes = SaturatingAdd(plan.download_bytes, refs[i].size());
      break;
    }
    i = end;
  }
}

// Files the state lists that the new version doesn't have. A large game's
// paths are looked up in one sorted array, and only the dropped ones are
// lower-cased into a table: a table of every path costs a node and a copy
// each.
void PlanDrops(const PlanInput& in, Plan& plan) {
  if (in.state->Files.empty()) return;
  std::vector<std::string_view> paths;
  paths.reserve(in.next->Files.size());
  for (const auto& f : in.next->Files) paths.push_back(f.Path);
  std::sort(paths.begin(), paths.end());
  std::unordered_map<std::string, std::vector<size_t>> byLower;  // drops of each spelling
  for (const auto& [path, _] : in.state->Files) {                // std::map: byte order already
    if (std::binary_search(paths.begin(), paths.end(), path)) continue;
    byLower[base::ToLower(path)].push_back(plan.drops.size());
    plan.drops.push_back(Drop{path});
  }
  if (byLower.empty()) return;
  for (const auto& f : in.next->Files) {
    auto same = byLower.find(base::ToLower(f.Path));
    if (same == byLower.end()) continue;
    for (size_t k : same->second) {
      plan.drops[k].action = DropAction::kCaseOnly;
      plan.drops[k].renamed = &f;
    }
  }
  for (Drop& d : plan.drops) {
    if (d.action != DropAction::kCaseOnly && !manifest::CheckPath(d.path))
      d.action = DropAction::kForget;
  }
}

}  // namespace

bool SourceTable::Find(const manifest::HexHash& hash, ChunkSource& out) const {
  const Entry* e = entry(hash);
  if (!e) return false;
  out.path = paths_[e->file];
  out.off = e->off;
  out.size = e->size;
  return true;
}

void SourceTable::RewritePaths(const std::function<std::string(const std::string&)>& f) {
  for (auto& path : paths_) path = f(path);
}

uint32_t SourceTable::AddFile(std::string path) {
  paths_.push_back(std::move(path));
  return static_cast<uint32_t>(paths_.size() - 1);
}

void SourceTable::Add(const manifest::HexHash& hash, uint32_t file, int64_t off, int64_t size) {
  entries_.push_back({&hash, file, off, size});
}

const SourceTable::Entry* SourceTable::entry(const manifest::HexHash& hash) const {
  auto it =
      std::lower_bound(entries_.begin(), entries_.end(), hash,
                       [](const Entry& e, const manifest::HexHash& h) { return *e.hash < h; });
  return it != entries_.end() && *it->hash == hash ? &*it : nullptr;
}

int Plan::UpToDate() const {
  return static_cast<int>(std::count_if(actions.begin(), actions.end(),
                                        [](FileAction a) { return a != FileAction::kRebuild; }));
}

base::Result<Plan> MakePlan(base::FileSystem& fs, const PlanInput& in) {
  Plan plan;
  std::vector<const manifest::File*> found;
  if (auto s = ClassifyFiles(fs, in, plan, found); !s) return base::Fail(s.error());
  FindSources(fs, in, found, plan);
  PlanDownload(fs, in.staging, plan);
  PlanDrops(in, plan);
  return plan;
}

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

}  // namespace update

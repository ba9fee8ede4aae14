// Rebuilding one file from its chunks into a temporary file, verified as it is
// written.
#include <algorithm>
#include <mutex>
#include <unordered_map>

#include "base/sha256.h"
#include "update/updater.h"

namespace update {

base::Status Updater::assemble(const base::Context& ctx, const std::string& tmp,
                               const std::string& staging, const SourceLookup& lookup,
                               const manifest::File& f,
                               const std::vector<ChunkToFetch>* checkedStaged) {
  (void)fs->MkdirAll(std::string(base::Dir(tmp)), 0755);
  // Within a run, a chunk this run's download checked, or one at the place
  // on disk where planning found it, is taken by its length alone: the
  // file's own hash proves them all at once. Should the file then not match
  // (a staged chunk or a file on disk changed since), it is rebuilt once
  // more, checking each chunk.
  const std::vector<ChunkToFetch>* trusted = checkedStaged;
  for (;;) {
    bool tookUnchecked = false;
    auto matched = [&] {
      base::Slots::Held turn(writers_);
      return assembleOnce(ctx, tmp, staging, lookup, f, trusted, tookUnchecked);
    }();
    if (!matched) return base::Fail(matched.error());
    if (*matched) return {};
    if (!tookUnchecked) return base::Fail(base::Error("rebuilt file doesn't match its hash"));
    trusted = nullptr;
  }
}

namespace {

// Whether a file holds at least `end` bytes (exactly `end`, with `exact`),
// from one read of its last byte or two.
bool Holds(base::ReadableFile& in, int64_t end, bool exact) {
  char probe[2];
  auto n = in.ReadAt(end - 1, probe, exact ? 2 : 1);
  return n && *n == 1;
}

}  // namespace

base::Result<bool> Updater::assembleOnce(const base::Context& ctx, const std::string& tmp,
                                         const std::string& staging, const SourceLookup& lookup,
                                         const manifest::File& f,
                                         const std::vector<ChunkToFetch>* trusted,
                                         bool& tookUnchecked) {
  const bool trust = trusted != nullptr;
  auto out = fs->OpenWrite(tmp, 0666);
  if (!out) return base::Fail(out.error());
  base::Sha256 sum;
  // Each source file is opened once per call, however many chunks it lends.
  std::unordered_map<std::string, std::unique_ptr<base::ReadableFile>> open;
  auto openSource = [&](const std::string& path) -> base::ReadableFile* {
    auto it = open.find(path);
    if (it == open.end()) {
      auto file = fs->OpenRead(path);
      if (!file) return nullptr;
      it = open.emplace(path, std::move(*file)).first;
    }
    return it->second.get();
  };
  // Staged chunks the file takes more than once stay open from their first
  // use to their last, a few at a time: where every open costs (Windows, its
  // virus scanner), a file of many repeated small chunks opened them once per
  // reference. Chunks taken once are closed at once, so that a long file
  // never holds many files open.
  constexpr size_t kKeepOpen = 64;
  std::unordered_map<std::string, int> usesLeft;  // staged chunks taken more than once
  std::unordered_map<std::string, std::unique_ptr<base::ReadableFile>> kept;
  if (trust) {
    for (const auto& c : f.Chunks) ++usesLeft[std::string(c.Hash.text().view())];
    std::erase_if(usesLeft, [](const auto& e) { return e.second < 2; });
  }
  ChunkSource src;
  std::string bytes;
  int64_t reused = 0, reusedBytes = 0;
  // A chunk taken unchecked goes from its file straight into the written
  // file's buffer, with no buffer of its own. A read that fails midway (the
  // file changed since it was looked at) spoils this pass: the file is then
  // rebuilt once more the checking way.
  bool readFailed = false;
  auto pipe = [&](base::ReadableFile& in, int64_t off, int64_t n) -> base::Status {
    return (*out)->WriteFrom(n, [&](char* dst, size_t len) -> base::Status {
      auto got = in.ReadAt(off, dst, len);
      if (!got || *got != len) {
        readFailed = true;
        return base::Fail(base::Error("source changed while read"));
      }
      sum.Update(dst, len);
      off += static_cast<int64_t>(len);
      return {};
    });
  };
  // Takes a chunk unchecked; false when its file can't serve it.
  auto takeUnchecked = [&](base::ReadableFile* in, int64_t off, int64_t n,
                           bool exact) -> base::Result<bool> {
    if (in == nullptr || !Holds(*in, off + n, exact)) return false;
    tookUnchecked = true;
    if (auto s = pipe(*in, off, n); !s && !readFailed) return base::Fail(s.error());
    return true;
  };
  for (const auto& c : f.Chunks) {
    std::string staged = base::JoinPath(staging, c.Hash.text());
    auto readStaged = [&] {
      auto data = fs->ReadFile(staged);
      if (!data || static_cast<int64_t>(data->size()) != c.Size) return false;
      if (base::Sha256Of(*data) != c.Hash) return false;
      bytes = std::move(*data);
      return true;
    };
    // The staged copy, then the source on disk, then the server.
    bool have = false;
    if (trust && std::ranges::binary_search(*trusted, c.Hash, {}, &ChunkToFetch::hash)) {
      auto uses = usesLeft.find(std::string(c.Hash.text().view()));
      std::unique_ptr<base::ReadableFile> once;
      base::ReadableFile* in = nullptr;
      if (auto k = kept.find(staged); k != kept.end()) {
        in = k->second.get();
      } else if (auto opened = fs->OpenRead(staged)) {
        in = opened->get();
        if (uses != usesLeft.end() && kept.size() < kKeepOpen) {
          kept.emplace(staged, std::move(*opened));
        } else {
          once = std::move(*opened);
        }
      }
      if (uses != usesLeft.end() && --uses->second == 0) {
        // Closed after this use, the file's last.
        if (auto k = kept.find(staged); k != kept.end()) once = std::move(k->second), kept.erase(k);
        usesLeft.erase(uses);
      }
      auto took = takeUnchecked(in, 0, c.Size, true);
      if (!took) return base::Fail(took.error());
      if (readFailed) return false;
      if (*took) continue;
    } else {
      have = readStaged();
    }
    if (!have && lookup(c.Hash, src)) {
      base::ReadableFile* in = openSource(src.path);
      if (trust) {
        auto took = takeUnchecked(in, src.off, src.size, false);
        if (!took) return base::Fail(took.error());
        if (readFailed) return false;
        if (*took) {
          reused++;
          reusedBytes += src.size;
          continue;
        }
      } else if (in != nullptr) {
        // Not zeroed: the read overwrites it. (libstdc++ 12 may pass the
        // operation a larger count than asked for, so the size is given.)
        size_t want = static_cast<size_t>(src.size);
        bytes.resize_and_overwrite(want, [want](char*, size_t) { return want; });
        auto n = in->ReadAt(src.off, bytes.data(), bytes.size());
        if (n && *n == bytes.size() && base::Sha256Of(bytes) == c.Hash) {
          reused++;
          reusedBytes += src.size;
          have = true;
        }
      }
    }
    if (!have) {
      // Files are rebuilt in parallel; two of them that lack the same chunk
      // must not both download it. Another file may have fetched it while
      // this one waited: look again, so that a chunk is fetched once, as in
      // the order of the rebuild list.
      std::lock_guard lock(fallbackMu_);
      if (!readStaged()) {
        if (auto s = fetchChunk(ctx, staging, c.Hash.text(), c.Size); !s)
          return base::Fail(s.error());
        auto data = fs->ReadFile(staged);
        if (!data) return base::Fail(data.error());
        bytes = std::move(*data);
      }
    }
    if (auto s = (*out)->Write(bytes); !s) return base::Fail(s.error());
    sum.Update(bytes);
  }
  bool matched = sum.Finish() == f.SHA256;
  // Chunks of a pass that is done again are counted by that pass.
  if (matched || !tookUnchecked) {
    stats.ReusedChunks += reused;
    stats.ReusedBytes += reusedBytes;
  }
  if (!matched) return false;
  if (auto s = (*out)->Finish(); !s) return base::Fail(s.error());
  return true;
}

}  // namespace update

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
                               const manifest::File& f) {
  (void)fs->MkdirAll(std::string(base::Dir(tmp)), 0755);
  // Within a run, a chunk this run's download checked, or one at the place
  // on disk where planning found it, is taken by its length alone: the
  // file's own hash proves them all at once. Should the file then not match
  // (a staged chunk or a file on disk changed since), it is rebuilt once
  // more, checking each chunk.
  bool trust = checkedStaged != nullptr;
  for (;;) {
    bool tookUnchecked = false;
    std::unique_ptr<base::WritableFile> written;
    auto matched = [&] {
      base::Slots::Held turn(writers_);
      return assembleOnce(ctx, tmp, staging, lookup, f, trust, tookUnchecked, written);
    }();
    if (!matched) return base::Fail(matched.error());
    if (*matched) return written->Sync();
    if (!tookUnchecked) return base::Fail(base::Error("rebuilt file doesn't match its hash"));
    trust = false;
  }
}

base::Result<bool> Updater::assembleOnce(const base::Context& ctx, const std::string& tmp,
                                         const std::string& staging, const SourceLookup& lookup,
                                         const manifest::File& f, bool trust, bool& tookUnchecked,
                                         std::unique_ptr<base::WritableFile>& written) {
  auto out = fs->OpenWrite(tmp, 0666);
  if (!out) return base::Fail(out.error());
  base::Sha256 sum;
  // Each source file is opened once per call, however many chunks it lends.
  std::unordered_map<std::string, std::unique_ptr<base::ReadableFile>> open;
  ChunkSource src;
  std::string bytes;
  int64_t reused = 0, reusedBytes = 0;
  for (const auto& c : f.Chunks) {
    std::string staged = base::JoinPath(staging, c.Hash);
    auto readStaged = [&] {
      auto data = fs->ReadFile(staged);
      if (!data || static_cast<int64_t>(data->size()) != c.Size) return false;
      if (trust && std::ranges::binary_search(*checkedStaged, std::string_view(c.Hash))) {
        tookUnchecked = true;
      } else if (manifest::SHA256Hex(*data) != c.Hash) {
        return false;
      }
      bytes = std::move(*data);
      return true;
    };
    bool have = readStaged();
    if (!have) {
      if (lookup(c.Hash, src)) {
        auto it = open.find(src.path);
        if (it == open.end()) {
          if (auto file = fs->OpenRead(src.path))
            it = open.emplace(src.path, std::move(*file)).first;
        }
        if (it != open.end()) {
          // Not zeroed: the read overwrites it. (libstdc++ 12 may pass the
          // operation a larger count than asked for, so the size is given.)
          size_t want = static_cast<size_t>(src.size);
          bytes.resize_and_overwrite(want, [want](char*, size_t) { return want; });
          auto n = it->second->ReadAt(src.off, bytes.data(), bytes.size());
          if (n && *n == bytes.size() && (trust || manifest::SHA256Hex(bytes) == c.Hash)) {
            tookUnchecked = tookUnchecked || trust;
            reused++;
            reusedBytes += src.size;
            have = true;
          }
        }
      }
    }
    if (!have) {
      // Files are rebuilt in parallel; two of them must not stage the same
      // chunk through the same ".part" file at once.
      // Another file may have fetched it while this one waited: look again,
      // so that a chunk is fetched once, as in the order of the rebuild list.
      std::lock_guard lock(fallbackMu_);
      if (!readStaged()) {
        if (auto s = fetchChunk(ctx, staging, c.Hash, c.Size); !s) return base::Fail(s.error());
        auto data = fs->ReadFile(staged);
        if (!data) return base::Fail(data.error());
        bytes = std::move(*data);
      }
    }
    if (auto s = (*out)->Write(bytes); !s) return base::Fail(s.error());
    sum.Update(bytes);
  }
  bool matched = sum.FinishHex() == f.SHA256;
  // Chunks of a pass that is done again are counted by that pass.
  if (matched || !tookUnchecked) {
    stats.ReusedChunks += reused;
    stats.ReusedBytes += reusedBytes;
  }
  if (!matched) return false;
  if (auto s = (*out)->Finish(); !s) return base::Fail(s.error());
  written = std::move(*out);
  return true;
}

}  // namespace update

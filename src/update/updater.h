// The update engine's record: one per launcher process, built by start-up and
// driven by the headless run or the hub controller. Every engine operation is
// a method here. Only the driving thread touches the record, except for the
// download workers and the rebuild workers of a run, which share the HTTP
// client and the atomic Stats counters while they run (the rebuild begins
// while the download still runs).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/fs.h"
#include "base/log.h"
#include "base/parallel.h"
#include "manifest/latest.h"
#include "manifest/manifest.h"
#include "update/http.h"
#include "update/plan.h"
#include "update/rate_limit.h"
#include "update/state_cache.h"
#include "update/stats.h"
#include "update/ui.h"

namespace update {

// Chunks a download keeps in flight when the release pointer says nothing more.
inline constexpr int kBaseInFlight = 8;

// A collaborator the engine can't work without: it starts as a do-nothing
// one and can be set to another object, never to null.
template <typename T>
class Required {
 public:
  explicit Required(T& t) : p_(&t) {}
  Required& operator=(T& t) {
    p_ = &t;
    return *this;
  }
  T* operator->() const { return p_; }
  T& operator*() const { return *p_; }

 private:
  T* p_;
};

// The defaults: a UI that shows nothing and answers no, a logger that drops
// every line.
UI& QuietUI();
base::Logger& QuietLogger();

class Updater {
 public:
  std::string CDN;
  std::string Channel;
  std::string PublicKey;  // 32 raw bytes
  std::string Root;
  std::string GameDir;
  std::string DataDir;
  bool Verify = false;
  Required<UI> ui{QuietUI()};
  Required<base::Logger> Log{QuietLogger()};
  Stats stats;

  // Seams for tests; production keeps the defaults.
  base::FileSystem* fs = &base::RealFS();
  std::function<std::unique_ptr<HttpClient>()> newClient;  // default: the libcurl client
  std::chrono::milliseconds retryUnit{1000};               // attempt k waits (k - 1) units
  // Every request's bytes go through it when set (MaxDownloadRate).
  std::shared_ptr<TokenBucket> rateLimit;
  // Whether the game started from this folder still runs; asked before the
  // swap, which waits for it to end. By default nobody knows: never.
  std::function<bool()> gameRunning;
  // Set by each run: how many chunk requests the download keeps in flight
  // (ChunksToKeepInFlight of what the pointer allows, manifest::ChunksInFlight)
  // and whether that is more than kBaseInFlight. Then chunks are streamed
  // through the client's multiplexed connections, which the pointer and the
  // manifest always take, and a blob is decoded as it arrives; otherwise the
  // download is the eight-worker one of old, fastest where the round trip
  // is short.
  int inFlight = kBaseInFlight;
  bool streamChunks = false;

  // Install state.
  State& LoadState();
  // What LoadState would give but the files, read without building their
  // table when the text is what saveState writes. Given the release pointer,
  // the same pass also looks at every file when the up-to-date check will
  // (the state names the pointer's manifest, no -verify): allTrusted, asked
  // next, takes that answer.
  const StateHeader& LoadStateHeader();
  const StateHeader& LoadStateHeader(const manifest::Latest& latest);
  // Lets go of the state read so far: the next look reads its file again.
  void ForgetState();
  // The number of files the state lists.
  size_t stateFileCount();
  base::Status saveState();
  std::string statePath() const;
  std::string Installed();
  std::string installedVersion();
  bool trusted(const std::string& path);
  bool allTrusted();
  std::optional<manifest::Manifest> loadInstalledManifest();
  // The installed manifest's files one at a time, never held whole; fails
  // when it is missing or invalid (manifest::ForEachFile).
  base::Status forEachInstalledFile(const std::function<void(manifest::File&)>& each,
                                    const std::function<void()>& restart);
  // A manifest path under the game folder.
  std::string gamePath(std::string_view rel) const;

  // Server client.
  void init();
  base::Result<std::string> get(const base::Context& ctx, const std::string& path,
                                std::chrono::milliseconds deadline, int64_t limit);
  base::Result<manifest::Latest> FetchLatest(const base::Context& ctx);
  // As get, through the client's Stream: `sink` takes the body as it arrives.
  base::Status stream(const base::Context& ctx, const std::string& path,
                      std::chrono::milliseconds deadline, int64_t limit,
                      const HttpClient::Sink& sink);
  // As get, through stream, the body gathered whole; `expected`, when known,
  // is the size it should have.
  base::Result<std::string> getStreamed(const base::Context& ctx, const std::string& path,
                                        std::chrono::milliseconds deadline, int64_t limit,
                                        int64_t expected = 0);

  // The update run: brings the game folder to the pointer's version.
  base::Status Run(const base::Context& ctx, const manifest::Latest& latest);
  // `staged`, when given, hears of each chunk once it is staged, by its
  // index in the table, on the worker that staged it.
  base::Status download(const base::Context& ctx, const std::string& staging,
                        const std::vector<ChunkToFetch>& table, int64_t total,
                        const std::string& version, const std::function<void(size_t)>& staged = {});
  base::Status fetchChunk(const base::Context& ctx, const std::string& staging,
                          std::string_view hash, int64_t size);
  // One attempt of fetchChunk with many in flight: the blob decoded as it
  // arrives. `retry` tells whether another attempt may do better.
  base::Status fetchStreamed(const base::Context& ctx, const std::string& path,
                             std::string_view hash, int64_t size, int64_t limit, bool& retry);
  // Rebuilds `f` into `tmp`: on success it holds exactly the file's content,
  // verified and written out, not yet flushed to the disk (the run flushes
  // every rebuilt file before any replaces its target). `checkedStaged`,
  // within a run, is the chunks its download checked and staged (its table,
  // sorted by hash): those, and chunks where planning found them on disk,
  // are then taken by their length alone, the file's hash proving them all.
  // Without it every chunk is checked.
  base::Status assemble(const base::Context& ctx, const std::string& tmp,
                        const std::string& staging, const SourceLookup& lookup,
                        const manifest::File& f,
                        const std::vector<ChunkToFetch>* checkedStaged = nullptr);

  bool hasState() const { return stateCache_.whole(); }

 private:
  base::Status runUpdate(const base::Context& ctx, const manifest::Latest& latest);
  const StateHeader& loadStateHeader(const manifest::Latest* latest);
  // One pass of assemble: true when the file matched and is written out.
  base::Result<bool> assembleOnce(const base::Context& ctx, const std::string& tmp,
                                  const std::string& staging, const SourceLookup& lookup,
                                  const manifest::File& f, const std::vector<ChunkToFetch>* trusted,
                                  bool& tookUnchecked);

  std::unique_ptr<HttpClient> http_;
  StateCache stateCache_;
  std::mutex fallbackMu_;  // serialises chunk fetches during the rebuild
  // Files the rebuild writes at once, each with its buffer and a chunk.
  base::Slots writers_{16};
  // Chunks decoded at once with many in flight: the others wait as they
  // arrive, without a content buffer or an inflater of their own.
  base::Slots decoders_{16};
};

// Chunk requests worth keeping in flight on a link of round trip `rtt`, when
// the pointer allows `allowed`: eight per millisecond of round trip, enough
// for some 300 MB/s of average blobs, between kBaseInFlight and `allowed`.
// More would only hold blobs that have arrived while the decoders are busy.
// Unknown round trip: `allowed`.
int ChunksToKeepInFlight(int allowed, std::optional<std::chrono::microseconds> rtt);

// "%.1f of %.1f MB  ·  %.1f MB/s" and the time left.
std::string downloadDetail(int64_t done, int64_t total, double seconds);
// Deletes empty folders from `folder` up to, not including, `root`.
void removeEmptyParents(base::FileSystem& fs, const std::string& folder, const std::string& root);

}  // namespace update

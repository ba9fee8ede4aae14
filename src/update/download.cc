// Chunk download: a worker per request in flight (eight unless the pointer
// allows more) fetches the planned chunks, checks them and stages their
// content; the first chunk that can't be had stops everything.
#include <algorithm>
#include <atomic>
#include <mutex>
#include <new>
#include <optional>
#include <thread>
#include <vector>

#include "manifest/blob.h"
#include "update/offline.h"
#include "update/updater.h"
#include "update/write_atomic.h"

namespace update {
namespace {

constexpr int kAttempts = 6;

}  // namespace

base::Status Updater::download(const base::Context& ctx, const std::string& staging,
                               const std::vector<ChunkToFetch>& table, int64_t total,
                               const std::string& version,
                               const std::function<void(size_t)>& staged) {
  if (table.empty()) return {};
  ui->Status(fmt::format("Downloading version {}...", version));
  // The table is in ascending byte order: chunks go out in hash order.

  auto dctx = base::Context::WithCancel(ctx);
  // Each free worker takes the next hash itself: nothing waits in a queue,
  // so no more chunks are in flight than there are workers, and no thread
  // has to wake another for every chunk.
  std::atomic<size_t> next{0};
  std::atomic<int64_t> doneBytes{0};
  std::once_flag failOnce;
  std::optional<base::Error> firstError;
  const auto start = std::chrono::steady_clock::now();

  auto fail = [&](const base::Error& e) {
    std::call_once(failOnce, [&] {
      firstError = e;
      dctx.Cancel();
    });
  };
  auto work = [&] {
    while (!dctx.Done()) {
      size_t i = next.fetch_add(1);
      if (i >= table.size()) break;
      const manifest::Chunk& c = *table[i].chunk;
      const manifest::HexHash::Text hash = c.Hash.text();
      const int64_t size = c.Size;
      // An exception must not end the process: it fails the download.
      try {
        if (auto s = fetchChunk(dctx, staging, hash, size); !s) {
          fail(s.error());
          continue;
        }
        if (staged) staged(i);
        int64_t n = doneBytes.fetch_add(size) + size;
        ui->Progress(n, total);
        double secs =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (secs > 0.5) ui->Detail(downloadDetail(n, total, secs));
      } catch (const std::bad_alloc&) {
        fail(base::Errorf("chunk {}: out of memory", hash.view().substr(0, 12)));
      } catch (const std::exception& e) {
        fail(base::Errorf("chunk {}: {}", hash.view().substr(0, 12), e.what()));
      }
    }
  };
  {
    std::vector<std::jthread> workers;
    // One worker per request in flight: each blocks in its request, and
    // decodes and stages what it brought on its own core.
    const int count = std::max(inFlight, 1);
    try {
      workers.reserve(static_cast<size_t>(count - 1));
      for (int w = 1; w < count; ++w) workers.emplace_back(work);
    } catch (const std::exception&) {
      // Fewer workers still get everything done: this thread is one of them.
    }
    work();
  }  // joins
  auto callerErr = ctx.Err();
  dctx.Cancel();
  if (firstError) return base::Fail(*firstError);
  if (callerErr) return base::Fail(*callerErr);
  return {};
}

base::Status Updater::fetchChunk(const base::Context& ctx, const std::string& staging,
                                 std::string_view hash, int64_t size) {
  std::optional<base::Error> last;
  for (int attempt = 1; attempt <= kAttempts; ++attempt) {
    if (attempt > 1 && !ctx.Sleep(retryUnit * (attempt - 1))) return base::Fail(*ctx.Err());
    int64_t limit = size > INT64_MAX - 1024 ? INT64_MAX : size + 1024;
    if (streamChunks) {
      bool retry = false;
      auto s = fetchStreamed(ctx, base::JoinPath(staging, hash), hash, size, limit, retry);
      if (s || !retry) return s;
      if (auto err = ctx.Err()) return base::Fail(*err);
      last = s.error();
      continue;
    }
    auto body = get(ctx, manifest::ChunkKey(hash), std::chrono::seconds(120), limit);
    if (!body) {
      if (auto err = ctx.Err()) return base::Fail(*err);
      last = body.error();
      continue;
    }
    stats.DownloadedBytes += static_cast<int64_t>(body->size());
    auto content = manifest::DecodeBlob(std::move(*body), hash, size);
    if (!content) {
      last = content.error();
      continue;
    }
    stats.DownloadedChunks += 1;
    return writeAtomic(*fs, base::JoinPath(staging, hash), *content);
  }
  if (IsOffline(*last)) return base::Fail(*last);
  return base::Fail(OfflineError(base::Wrapf(*last, "chunk {}", hash.substr(0, 12))));
}

base::Status Updater::fetchStreamed(const base::Context& ctx, const std::string& path,
                                    std::string_view hash, int64_t size, int64_t limit,
                                    bool& retry) {
  // Made with the first piece, in a decoder's slot held to the end.
  std::optional<base::Slots::Held> turn;
  std::optional<manifest::BlobStream> blob;
  int64_t received = 0;
  std::optional<base::Error> refused;  // the blob's own fault, not the transport's
  auto s = stream(ctx, manifest::ChunkKey(hash), std::chrono::seconds(120), limit,
                  [&](std::string_view piece) {
                    received += static_cast<int64_t>(piece.size());
                    if (!blob) {
                      turn.emplace(decoders_);
                      blob.emplace(hash, size);
                    }
                    auto fed = blob->Feed(piece);
                    if (!fed) refused = fed.error();
                    return fed;
                  });
  retry = true;
  // Bodies that arrived count, bad ones included; a transfer that broke off
  // counts nothing, as when the blob is held whole.
  if (s || refused) stats.DownloadedBytes += received;
  if (!s) return s;
  if (!blob) blob.emplace(hash, size);  // an empty body
  auto content = blob->Finish();
  if (!content) return base::Fail(std::move(content.error()));
  stats.DownloadedChunks += 1;
  retry = false;  // a failure to stage is not retried
  return writeAtomic(*fs, path, *content);
}

int ChunksToKeepInFlight(int allowed, std::optional<std::chrono::microseconds> rtt) {
  if (!rtt || allowed <= kBaseInFlight) return std::max(allowed, kBaseInFlight);
  constexpr auto kPer = std::chrono::milliseconds(1);
  int64_t periods = (*rtt + kPer - std::chrono::microseconds(1)) / kPer;  // rounded up
  int64_t need = kBaseInFlight * std::max<int64_t>(periods, 1);
  return static_cast<int>(std::clamp<int64_t>(need, kBaseInFlight, allowed));
}

std::string downloadDetail(int64_t done, int64_t total, double seconds) {
  double rate = static_cast<double>(done) / seconds;
  std::string text =
      fmt::format("{:.1f} of {:.1f} MB  \u00b7  {:.1f} MB/s", static_cast<double>(done) / 1e6,
                  static_cast<double>(total) / 1e6, rate / 1e6);
  if (!(rate > 0) || done >= total) return text;
  double left = static_cast<double>(total - done) / rate;
  if (left < 60) {
    text += fmt::format("  \u00b7  {} s left", static_cast<int64_t>(left) + 1);
  } else if (left < 3600) {
    text += fmt::format("  \u00b7  {} min left", static_cast<int64_t>(left / 60) + 1);
  } else {
    text += fmt::format("  \u00b7  {} h {} min left", static_cast<int64_t>(left / 3600),
                        static_cast<int64_t>(left / 60) % 60);
  }
  return text;
}

}  // namespace update

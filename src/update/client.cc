// The Updater's way to the update server: the shared client, `get` and the
// release pointer, held to the order of releases already seen.
#include <algorithm>
#include <ctime>

#include "base/build_config.h"
#include "update/offline.h"
#include "update/sequence.h"
#include "update/updater.h"

namespace update {

void Updater::init() {
  if (http_) return;
  http_ = newClient ? newClient()
                    : std::make_unique<CurlClient>(base::kLauncherVersion, Timeouts{},
                                                   rateLimit ? rateLimit->rate() : 0);
}

base::Result<std::string> Updater::get(const base::Context& ctx, const std::string& path,
                                       std::chrono::milliseconds deadline, int64_t limit) {
  // Under a rate limit a request first waits for its turn, outside its own
  // deadline; a chunk's blob is about its size, so that is what it takes.
  constexpr int64_t kTakeAtMost = 4 << 20;
  const int64_t taken = std::min(limit, kTakeAtMost);
  if (rateLimit) {
    if (auto s = rateLimit->Take(ctx, taken); !s)
      return base::Fail(base::Wrapf(s.error(), "GET {}", path));
  }
  auto call = base::Context::WithTimeout(ctx, deadline);
  std::string_view base = CDN;
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  std::string url = std::string(base) + "/" + path;
  auto body = http_->Get(call, url, path, limit);
  call.Cancel();  // releases the derived context on every way out
  if (rateLimit) rateLimit->Settle((body ? static_cast<int64_t>(body->size()) : 0) - taken);
  return body;
}

base::Status Updater::stream(const base::Context& ctx, const std::string& path,
                             std::chrono::milliseconds deadline, int64_t limit,
                             const HttpClient::Sink& sink) {
  auto call = base::Context::WithTimeout(ctx, deadline);
  std::string_view base = CDN;
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  std::string url = std::string(base) + "/" + path;
  auto s = http_->Stream(call, url, path, limit, sink);
  call.Cancel();
  return s;
}

base::Result<std::string> Updater::getStreamed(const base::Context& ctx, const std::string& path,
                                               std::chrono::milliseconds deadline, int64_t limit,
                                               int64_t expected) {
  std::string body;
  // Room for the size the caller expects, up to a modest first buffer: a
  // body grown piece by piece would pass through twice its size.
  constexpr int64_t kMaxReserve = 16 << 20;
  if (expected > 0) body.reserve(static_cast<size_t>(std::min({expected, limit, kMaxReserve})));
  auto s = stream(ctx, path, deadline, limit, [&](std::string_view piece) -> base::Status {
    body.append(piece);
    return {};
  });
  if (!s) return base::Fail(std::move(s.error()));
  return body;
}

base::Result<manifest::Latest> Updater::FetchLatest(const base::Context& ctx) {
  init();
  std::string path = fmt::format("channels/{}/latest.json?t={}", Channel,
                                 static_cast<int64_t>(std::time(nullptr)));
  // Through the client's multiplexed connections: where the server speaks
  // HTTP/2, the manifest and the chunks then ride the pointer's connection.
  auto body = getStreamed(ctx, path, std::chrono::seconds(8), 1 << 20);
  if (!body) return base::Fail(OfflineError(body.error()));
  auto latest = manifest::Open(*body, PublicKey);
  if (!latest) return latest;
  if (auto s = acceptSequence(*this, *latest); !s) return base::Fail(s.error());
  return latest;
}

}  // namespace update

// The update engine's only way to the network: one GET with a deadline from
// the caller's context and a body limit. HttpClient is the seam (tests put a
// scripted fake behind it); CurlClient is the real transport. Get may be
// called from any number of threads at once; nothing is retried or cached.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"

namespace update {

class HttpClient {
 public:
  virtual ~HttpClient() = default;

  // One GET of `url`, ended early when `ctx` is cancelled or its deadline
  // passes. On success, the whole body of a 200 response (at most `limit`
  // bytes). `label` is the caller's relative path, named in the errors that
  // come from the server's answer. Errors:
  // - transport failures (bad URL, name resolution, connect, TLS, sending,
  //   no response head, a body cut short) as "GET <url>: <detail>"; when the
  //   context ended, of kind kCanceled or kDeadlineExceeded;
  // - a final status other than 200: "GET <label>: HTTP <status>", body unread;
  // - more than `limit` bytes of body: "GET <label>: too large".
  virtual base::Result<std::string> Get(const base::Context& ctx, const std::string& url,
                                        std::string_view label, int64_t limit) = 0;

  // Takes the body piece by piece, in order, on the calling thread.
  using Sink = std::function<base::Status(std::string_view piece)>;
  // As Get, but the body goes to `sink` as it arrives instead of being held;
  // the first piece `sink` refuses ends the exchange with the sink's error.
  // Errors: Get's and the sink's. By default Get, then the body as one piece.
  virtual base::Status Stream(const base::Context& ctx, const std::string& url,
                              std::string_view label, int64_t limit, const Sink& sink);

  // The round trip to the server as the newest connection's TCP set-up
  // measured it; nothing before a request has set one up.
  virtual std::optional<std::chrono::microseconds> RoundTrip() const { return std::nullopt; }
};

// Each phase of one exchange has its own limit, on top of the caller's deadline.
struct Timeouts {
  std::chrono::milliseconds connect{5000};         // name resolution and TCP set-up
  std::chrono::milliseconds tls_handshake{5000};   // from TCP connected to TLS ready
  std::chrono::milliseconds response_head{15000};  // from request sent to the complete head
};

// HTTP(S) over libcurl, made once per Updater and shared by all its workers.
// Keeps connections alive between requests: at most 16 per host, counting
// those being set up, in use and idle (a request that would need a 17th waits
// for one), and at most 16 idle in all. Only http and https; redirects are
// followed (at most 10) but never from https to http. The request carries
// "User-Agent: VantorraLauncher/<version>" and no other optional header.
// Proxies (HTTPS_PROXY, HTTP_PROXY, NO_PROXY, upper case first, then lower)
// and the CA locations (SSL_CERT_FILE, SSL_CERT_DIR) are read from the
// environment once, when the client is made. Certificates and host names are
// always verified. Must outlive every Get call on it.
class CurlClient final : public HttpClient {
 public:
  static constexpr int kMaxConnectionsPerHost = 16;
  static constexpr int kMaxIdleConnections = 16;

  // `maxReceiveRate` (bytes per second, 0: none) caps each transfer on the
  // wire, so that one large body alone keeps to a download rate limit too.
  explicit CurlClient(std::string_view version, Timeouts timeouts = {}, int64_t maxReceiveRate = 0);
  ~CurlClient() override;
  CurlClient(const CurlClient&) = delete;
  CurlClient& operator=(const CurlClient&) = delete;

  base::Result<std::string> Get(const base::Context& ctx, const std::string& url,
                                std::string_view label, int64_t limit) override;
  // Over TLS, through one multi handle with a thread of its own: HTTP/2
  // where the server offers it (ALPN), many streams on one or two
  // connections (else HTTP/1.1 with the limits above), apart from Get's.
  // Plain HTTP takes Get's connections instead, the transfer run on the
  // calling thread. What the caller hasn't taken yet waits, at most
  // the body's limit. Limits and errors as for Get.
  base::Status Stream(const base::Context& ctx, const std::string& url, std::string_view label,
                      int64_t limit, const Sink& sink) override;
  std::optional<std::chrono::microseconds> RoundTrip() const override;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace update

#include "update/http.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <charconv>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "update/offline.h"
#include "update/socket.h"
#include "update/system_proxy.h"
#include "update/tls_host.h"

namespace update {
namespace {

using Clock = std::chrono::steady_clock;

// How often a transfer looks at its context and phase limits while the
// network is quiet; a cancel takes effect within about this long.
constexpr auto kTick = std::chrono::milliseconds(50);
constexpr long kMaxRedirects = 10;
constexpr long kReceiveBuffer = 64 << 10;

void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The first of the variables that is set and not empty.
std::optional<std::string> Env(std::initializer_list<const char*> names) {
  for (const char* name : names) {
    const char* v = std::getenv(name);
    if (v != nullptr && *v != '\0') return std::string(v);
  }
  return std::nullopt;
}

std::string Seconds(std::chrono::milliseconds d) {
  return fmt::format("{:g} s", static_cast<double>(d.count()) / 1000.0);
}

// DNS answers and TLS sessions, shared by every transfer of one client.
// Connections are deliberately not shared here: libcurl doesn't support one
// connection cache used by several threads at once. They stay with their
// Handle instead, and Handles are pooled.
class Share {
 public:
  Share() : sh_(curl_share_init()) {
    if (sh_ == nullptr) return;  // each handle then keeps its own caches
    curl_share_setopt(sh_, CURLSHOPT_LOCKFUNC, &Share::Lock);
    curl_share_setopt(sh_, CURLSHOPT_UNLOCKFUNC, &Share::Unlock);
    curl_share_setopt(sh_, CURLSHOPT_USERDATA, this);
    curl_share_setopt(sh_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(sh_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  }
  ~Share() {
    if (sh_ != nullptr) curl_share_cleanup(sh_);
  }
  Share(const Share&) = delete;
  Share& operator=(const Share&) = delete;

  CURLSH* get() const { return sh_; }

 private:
  static void Lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
    static_cast<Share*>(self)->mu_[Index(data)].lock();
  }
  static void Unlock(CURL*, curl_lock_data data, void* self) {
    static_cast<Share*>(self)->mu_[Index(data)].unlock();
  }
  static size_t Index(curl_lock_data data) {
    auto i = static_cast<size_t>(data);
    return i < CURL_LOCK_DATA_LAST ? i : 0;
  }

  CURLSH* sh_;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> mu_;
};

// One easy handle driven by a multi handle of its own, so that the calling
// thread runs the transfer and can look at its context between network
// events. The multi handle keeps the connection alive for the next request.
struct Transfer;
struct Handle {
  CURLM* multi = nullptr;
  CURL* easy = nullptr;
  char errbuf[CURL_ERROR_SIZE] = {};
  Transfer* current = nullptr;  // the transfer under way, if any

  Handle() = default;
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() {
    if (easy != nullptr) curl_easy_cleanup(easy);
    if (multi != nullptr) curl_multi_cleanup(multi);
  }
};

// Handles by origin (scheme, host and port). A handle holds at most one
// connection, and a new one is made only when no idle handle of the origin
// is left, so the busy count bounds the connections per host.
class Pool {
 public:
  // Takes a slot for `origin`, waiting while all are busy. The result is an
  // idle handle of the origin, or null when the caller must make one. Fails
  // only when the context ends first.
  base::Result<std::unique_ptr<Handle>> Acquire(const std::string& origin,
                                                const base::Context& ctx) {
    std::unique_lock lock(mu_);
    while (busy_[origin] >= CurlClient::kMaxConnectionsPerHost) {
      if (auto err = ctx.Err()) return base::Fail(*err);
      // Woken by Release; the timeout only bounds how late a cancel is seen.
      cv_.wait_for(lock, kTick);
    }
    ++busy_[origin];
    // The most recently used handle is the likeliest to have a live connection.
    for (auto it = idle_.rbegin(); it != idle_.rend(); ++it) {
      if (it->origin == origin) {
        auto h = std::move(it->handle);
        idle_.erase(std::next(it).base());
        return h;
      }
    }
    return std::unique_ptr<Handle>();
  }

  // Gives the slot back, and the handle (if any) to the idle list.
  void Release(const std::string& origin, std::unique_ptr<Handle> h) {
    std::unique_ptr<Handle> evicted;
    {
      std::lock_guard lock(mu_);
      if (--busy_[origin] == 0) busy_.erase(origin);
      if (h != nullptr) {
        idle_.push_back(Idle{origin, std::move(h)});
        if (idle_.size() > static_cast<size_t>(CurlClient::kMaxIdleConnections)) {
          evicted = std::move(idle_.front().handle);
          idle_.pop_front();
        }
      }
    }
    cv_.notify_all();
    // `evicted` closes its connection here, outside the lock.
  }

 private:
  struct Idle {
    std::string origin;
    std::unique_ptr<Handle> handle;
  };
  std::mutex mu_;
  std::condition_variable cv_;
  std::map<std::string, int> busy_;
  std::deque<Idle> idle_;  // oldest first
};

struct Target {
  bool https = false;
  std::string origin;
};

base::Result<Target> ParseTarget(const std::string& url) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> u(curl_url(), &curl_url_cleanup);
  if (u == nullptr) return base::Fail(base::Errorf("GET {}: out of memory", url));
  if (CURLUcode rc = curl_url_set(u.get(), CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME);
      rc != CURLUE_OK) {
    return base::Fail(base::Errorf("GET {}: malformed URL ({})", url, curl_url_strerror(rc)));
  }
  auto part = [&](CURLUPart which, unsigned flags) {
    char* s = nullptr;
    std::string out;
    if (curl_url_get(u.get(), which, &s, flags) == CURLUE_OK && s != nullptr) out = s;
    curl_free(s);
    return out;
  };
  Target t;
  std::string scheme = part(CURLUPART_SCHEME, 0);
  if (scheme != "http" && scheme != "https") {
    return base::Fail(
        base::Errorf("GET {}: unsupported protocol scheme {}", url, base::Quote(scheme)));
  }
  t.https = scheme == "https";
  t.origin = fmt::format("{}://{}:{}", scheme, part(CURLUPART_HOST, 0),
                         part(CURLUPART_PORT, CURLU_DEFAULT_PORT));
  return t;
}

// Why we stopped a transfer from one of its callbacks.
enum class Stop { kNone, kStatus, kTooLarge, kNoMemory, kSink };

// One exchange, as seen by the callbacks and the transfer loop; all of it
// runs on the calling thread.
struct Transfer {
  CURL* easy = nullptr;
  // An IP address host that the TLS layer doesn't match against the
  // certificate: OnPrereq does, and a mismatch ends the exchange there.
  std::string ip_host;
  std::optional<base::Error> tls_error;
  uint64_t limit = 0;
  std::string body;
  std::string label;  // a multiplexed request's, for the errors
  Stop stop = Stop::kNone;
  // With a sink the body goes there as it arrives instead of into `body`.
  const HttpClient::Sink* sink = nullptr;
  uint64_t received = 0;
  std::optional<base::Error> sink_error;

  // Phases of the current hop (a followed redirect starts a new one).
  Clock::time_point hop_start;
  std::vector<curl_socket_t> sockets;  // opened in this hop and still open
  // A multiplexed request may ride on a connection another one opened: any
  // of these with a peer counts as TCP set-up done.
  const std::vector<curl_socket_t>* shared_sockets = nullptr;
  std::optional<Clock::time_point> tcp_at;
  std::optional<Clock::time_point> sent_at;
  bool head_done = false;

  // The response head being read.
  bool in_head = false;
  long status = 0;
  std::optional<std::string> location;
  std::optional<std::string> redirect;  // where the last followed redirect led

  void NewHop() {
    hop_start = Clock::now();
    sockets.clear();
    tcp_at.reset();
    sent_at.reset();
    head_done = false;
  }

  // The phase limit this hop has run past, if any.
  std::optional<std::string> Expired(const Timeouts& to, Clock::time_point now) {
    if (!sent_at) {
      if (!tcp_at) {
        // Curl reports no TCP-only connect time (its connect time includes
        // TLS), so ask the sockets: one with a peer has finished TCP set-up.
        if (std::ranges::any_of(sockets, SocketHasPeer) ||
            (shared_sockets != nullptr && std::ranges::any_of(*shared_sockets, SocketHasPeer))) {
          tcp_at = now;
        } else if (now - hop_start >= to.connect) {
          return fmt::format("connect timed out after {}", Seconds(to.connect));
        }
      }
      // Plain HTTP sends right after connecting, so this only runs for TLS
      // (and a proxy tunnel's set-up before it).
      if (tcp_at && now - *tcp_at >= to.tls_handshake) {
        return fmt::format("TLS handshake timed out after {}", Seconds(to.tls_handshake));
      }
    } else if (!head_done && now - *sent_at >= to.response_head) {
      return fmt::format("no response head within {}", Seconds(to.response_head));
    }
    return std::nullopt;
  }
};

bool StartsWithNoCase(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() &&
         std::equal(prefix.begin(), prefix.end(), s.begin(), [](char a, char b) {
           return std::tolower(static_cast<unsigned char>(a)) ==
                  std::tolower(static_cast<unsigned char>(b));
         });
}

// Sockets are followed from creation to close so that a hop knows its own.
int OnSocketOpened(void* p, curl_socket_t fd, curlsocktype) {
  try {
    if (Transfer* t = static_cast<Handle*>(p)->current) t->sockets.push_back(fd);
  } catch (...) {
    return CURL_SOCKOPT_ERROR;  // no exception may pass through libcurl
  }
  return CURL_SOCKOPT_OK;
}

int OnSocketClose(void* p, curl_socket_t fd) {
  if (Transfer* t = static_cast<Handle*>(p)->current) std::erase(t->sockets, fd);
  return CloseSocket(fd);
}

// Called once the connection (and TLS) is ready, just before the request goes out.
// The host of a URL as curl spells it ("[::1]" for IPv6); empty if none.
std::string UrlHost(const char* url) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> u(curl_url(), &curl_url_cleanup);
  char* host = nullptr;
  std::string out;
  if (u != nullptr && curl_url_set(u.get(), CURLUPART_URL, url, 0) == CURLUE_OK &&
      curl_url_get(u.get(), CURLUPART_HOST, &host, 0) == CURLUE_OK && host != nullptr) {
    out = host;
  }
  curl_free(host);
  return out;
}

// The server's own certificate among those of the handshake: the one that
// issued none of the others. Empty when the handshake was an earlier
// transfer's (a kept-alive connection, checked when it was made).
std::string ServerCertificate(CURL* e) {
  curl_certinfo* info = nullptr;
  if (curl_easy_getinfo(e, CURLINFO_CERTINFO, &info) != CURLE_OK || info == nullptr) return "";
  struct Cert {
    std::string subject, issuer, pem;
  };
  std::vector<Cert> certs(static_cast<size_t>(std::max(info->num_of_certs, 0)));
  for (size_t i = 0; i < certs.size(); ++i) {
    for (curl_slist* s = info->certinfo[i]; s != nullptr; s = s->next) {
      std::string_view line = s->data;
      auto value = [&](std::string_view key) { return std::string(line.substr(key.size())); };
      if (line.starts_with("Subject:")) certs[i].subject = value("Subject:");
      if (line.starts_with("Issuer:")) certs[i].issuer = value("Issuer:");
      if (line.starts_with("Cert:")) certs[i].pem = value("Cert:");
    }
  }
  for (const Cert& c : certs) {
    if (std::ranges::none_of(certs, [&](const Cert& o) {
          return &o != &c && o.issuer == c.subject && o.subject != c.subject;
        })) {
      return c.pem.empty() ? "-" : c.pem;  // "-": a certificate without its text fails the check
    }
  }
  return certs.empty() ? "" : "-";
}

std::optional<base::Error> CheckIpHost(const Transfer& t) {
  // Host names are checked by the TLS layer, which this request turned off:
  // a redirect to another host must not ride on that.
  char* effective = nullptr;
  if (curl_easy_getinfo(t.easy, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK &&
      effective != nullptr && UrlHost(effective) != t.ip_host) {
    return base::Errorf("redirect from {} to another host refused", t.ip_host);
  }
  std::string pem = ServerCertificate(t.easy);
  if (pem.empty()) return std::nullopt;
  if (auto s = CertificateNamesIp(pem, t.ip_host); !s) return std::move(s.error());
  return std::nullopt;
}

// Called once the connection (and TLS) is ready, just before the request goes out.
int OnPrereq(void* p, char*, char*, int, int) {
  auto& t = *static_cast<Transfer*>(p);
  t.sent_at = Clock::now();
  if (!t.ip_host.empty()) {
    try {
      t.tls_error = CheckIpHost(t);
    } catch (...) {
      t.tls_error = base::Error("out of memory");  // nothing may pass through libcurl
    }
    if (t.tls_error) return CURL_PREREQFUNC_ABORT;
  }
  return CURL_PREREQFUNC_OK;
}

size_t OnHeaderImpl(char* data, size_t size, size_t n, void* p) {
  auto& t = *static_cast<Transfer*>(p);
  size_t len = size * n;
  std::string_view line(data, len);
  if (line.starts_with("HTTP/")) {
    t.in_head = true;
    t.location.reset();
    t.status = 0;
    auto sp = line.find(' ');
    if (sp != std::string_view::npos) {
      std::from_chars(line.data() + sp + 1, line.data() + line.size(), t.status);
    }
    return len;
  }
  if (!t.in_head) return len;  // trailers after a chunked body
  if (line == "\r\n" || line == "\n") {
    t.in_head = false;
    if (t.status >= 100 && t.status < 200) return len;  // interim; the real head follows
    if (t.status >= 300 && t.status < 400 && t.location) {
      t.redirect = t.location;
      t.NewHop();  // curl goes on to the new location (or fails if it may not)
      return len;
    }
    t.head_done = true;
    if (t.status != 200) {
      t.stop = Stop::kStatus;  // the body is not read
      return 0;
    }
    return len;
  }
  if (StartsWithNoCase(line, "location:")) {
    std::string_view value = line.substr(9);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) {
      value.remove_prefix(1);
    }
    while (!value.empty() &&
           (value.back() == '\r' || value.back() == '\n' || value.back() == ' ')) {
      value.remove_suffix(1);
    }
    t.location = std::string(value);
  }
  return len;
}

size_t OnBodyImpl(char* data, size_t size, size_t n, void* p) {
  auto& t = *static_cast<Transfer*>(p);
  size_t len = size * n;
  if (t.status != 200) {  // a final 3xx curl didn't follow
    t.stop = Stop::kStatus;
    return 0;
  }
  if (t.sink != nullptr) {
    t.received += len;
    if (t.received > t.limit) {
      t.stop = Stop::kTooLarge;
      return 0;
    }
    if (auto s = (*t.sink)(std::string_view(data, len)); !s) {
      t.sink_error = std::move(s.error());
      t.stop = Stop::kSink;
      return 0;
    }
    return len;
  }
  if (t.body.empty()) {
    curl_off_t announced = -1;
    curl_easy_getinfo(t.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
    // What the server announces is only a hint: beyond a modest first
    // buffer, memory grows with the bytes that really arrive.
    constexpr uint64_t kMaxReserve = 16 << 20;
    if (announced > 0)
      t.body.reserve(
          std::min<uint64_t>({static_cast<uint64_t>(announced), t.limit + 1, kMaxReserve}));
  }
  // Keep at most limit + 1 bytes: one more than allowed proves the excess.
  uint64_t room = t.limit + 1 - t.body.size();
  t.body.append(data, std::min<uint64_t>(len, room));
  if (t.body.size() > t.limit) {
    t.stop = Stop::kTooLarge;
    return 0;
  }
  return len;
}

// libcurl calls these from C: an exception must not pass through it. Only
// memory can run out here; the transfer stops and the request fails.
size_t OnHeader(char* data, size_t size, size_t n, void* p) {
  try {
    return OnHeaderImpl(data, size, n, p);
  } catch (...) {
    static_cast<Transfer*>(p)->stop = Stop::kNoMemory;
    return 0;
  }
}

size_t OnBody(char* data, size_t size, size_t n, void* p) {
  try {
    return OnBodyImpl(data, size, n, p);
  } catch (...) {
    static_cast<Transfer*>(p)->stop = Stop::kNoMemory;
    return 0;
  }
}

class Mux;

}  // namespace

struct CurlClient::Impl {
  Timeouts timeouts;
  int64_t max_receive_rate = 0;
  std::string user_agent;
  std::optional<std::string> https_proxy, http_proxy, no_proxy, ca_file, ca_dir;
  // Without a proxy variable the system's setting, looked up once per origin.
  bool system_proxy = false;
  std::mutex system_mu;
  std::map<std::string, std::optional<std::string>> system_proxies;
  // Removes curl's default "Accept: */*"; Host and User-Agent are all that remain.
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers{nullptr,
                                                                      &curl_slist_free_all};
  Share share;
  // The TCP set-up of the newest connection, in microseconds; -1 until one.
  std::atomic<int64_t> round_trip_us{-1};
  Pool pool;  // last: its handles go before the share and the header list

  std::mutex mux_mu;
  std::unique_ptr<Mux> mux;  // made by the first Stream; goes before the share

  ~Impl();
  // The options every easy handle carries, whichever loop drives it.
  CURLcode Configure(CURL* e, char* errbuf);
  // The options of one request.
  CURLcode Aim(CURL* e, const std::string& url, bool https, Transfer& t);
  base::Result<std::unique_ptr<Handle>> NewHandle();
  base::Result<std::string> Run(Handle& h, const base::Context& ctx, const std::string& url,
                                bool https, std::string_view label, int64_t limit,
                                const HttpClient::Sink* sink);
  // Run on a pooled handle of the target's origin, on the calling thread.
  base::Result<std::string> RunPooled(const base::Context& ctx, const std::string& url,
                                      const Target& target, std::string_view label, int64_t limit,
                                      const HttpClient::Sink* sink);
  Mux& Multiplexer();
  // Notes the round trip of the connection `e` set up, if it set one up.
  void NoteRoundTrip(CURL* e);
  std::optional<std::string> SystemProxy(const std::string& url);
};

std::optional<std::string> CurlClient::Impl::SystemProxy(const std::string& url) {
  auto target = ParseTarget(url);
  const std::string key = target ? target->origin : url;
  {
    std::lock_guard lock(system_mu);
    if (auto it = system_proxies.find(key); it != system_proxies.end()) return it->second;
  }
  // Outside the lock: evaluating a PAC script may fetch it first.
  auto proxy = SystemProxyFor(url);
  std::lock_guard lock(system_mu);
  return system_proxies.emplace(key, std::move(proxy)).first->second;
}

void CurlClient::Impl::NoteRoundTrip(CURL* e) {
  long made = 0;
  curl_off_t lookup = 0, connect = 0;
  if (curl_easy_getinfo(e, CURLINFO_NUM_CONNECTS, &made) != CURLE_OK || made == 0) return;
  if (curl_easy_getinfo(e, CURLINFO_NAMELOOKUP_TIME_T, &lookup) != CURLE_OK ||
      curl_easy_getinfo(e, CURLINFO_CONNECT_TIME_T, &connect) != CURLE_OK || connect <= 0) {
    return;
  }
  round_trip_us.store(std::max<int64_t>(connect - lookup, 0));
}

CURLcode CurlClient::Impl::Configure(CURL* e, char* errbuf) {
  CURLcode rc = CURLE_OK;
  auto set = [&](CURLoption opt, auto value) {
    if (rc == CURLE_OK) rc = curl_easy_setopt(e, opt, value);
  };
  if (share.get() != nullptr) set(CURLOPT_SHARE, share.get());
  set(CURLOPT_ERRORBUFFER, errbuf);
  set(CURLOPT_NOSIGNAL, 1L);
  set(CURLOPT_USERAGENT, user_agent.c_str());
  set(CURLOPT_HTTPHEADER, headers.get());
  // One request per connection at a time, which is what the per-host limit counts.
  set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  set(CURLOPT_PROTOCOLS_STR, "http,https");
  set(CURLOPT_FOLLOWLOCATION, 1L);
  set(CURLOPT_MAXREDIRS, kMaxRedirects);
  set(CURLOPT_SSL_VERIFYPEER, 1L);
  set(CURLOPT_SSL_VERIFYHOST, 2L);
  if (ca_file) set(CURLOPT_CAINFO, ca_file->c_str());
  // A TLS library that reads the system's certificate store (Windows') has
  // no certificate folder: there SSL_CERT_DIR is meaningless, not an error.
  if (ca_dir && rc == CURLE_OK) {
    rc = curl_easy_setopt(e, CURLOPT_CAPATH, ca_dir->c_str());
    if (rc == CURLE_NOT_BUILT_IN) rc = CURLE_OK;
  }
  set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  // Most chunk blobs then arrive in one or two reads instead of several.
  set(CURLOPT_BUFFERSIZE, kReceiveBuffer);
  if (max_receive_rate > 0)
    set(CURLOPT_MAX_RECV_SPEED_LARGE, static_cast<curl_off_t>(max_receive_rate));
  set(CURLOPT_HEADERFUNCTION, &OnHeader);
  set(CURLOPT_WRITEFUNCTION, &OnBody);
  set(CURLOPT_PREREQFUNCTION, &OnPrereq);
  return rc;
}

CURLcode CurlClient::Impl::Aim(CURL* e, const std::string& url, bool https, Transfer& t) {
  CURLcode rc = CURLE_OK;
  auto set = [&](CURLoption opt, auto value) {
    if (rc == CURLE_OK) rc = curl_easy_setopt(e, opt, value);
  };
  set(CURLOPT_URL, url.c_str());
  set(CURLOPT_REDIR_PROTOCOLS_STR, https ? "https" : "http,https");
  std::optional<std::string> proxy = https ? https_proxy : http_proxy;
  if (system_proxy) proxy = SystemProxy(url);
  // Empty strings: no proxy, and no exceptions; curl then reads no variables itself.
  set(CURLOPT_PROXY, proxy ? proxy->c_str() : "");
  set(CURLOPT_NOPROXY, no_proxy ? no_proxy->c_str() : "");
  set(CURLOPT_HEADERDATA, &t);
  set(CURLOPT_WRITEDATA, &t);
  set(CURLOPT_PREREQDATA, &t);
  // Where the TLS layer matches only names, an IP address host is matched
  // here instead, on the certificate of the handshake; the chain is still
  // verified by the TLS layer.
  t.ip_host.clear();
  if (https && !TlsMatchesIpHosts()) {
    std::string host = UrlHost(url.c_str());
    if (IsIpHost(host)) t.ip_host = std::move(host);
  }
  set(CURLOPT_SSL_VERIFYHOST, t.ip_host.empty() ? 2L : 0L);
  set(CURLOPT_CERTINFO, t.ip_host.empty() ? 0L : 1L);
  return rc;
}

// What an ended exchange gives: the reason a callback stopped it, the loop's
// own reason, or curl's result.
base::Status Outcome(const Transfer& t, CURL* e, const char* errbuf,
                     std::optional<base::Error> aborted, CURLcode result, const std::string& url,
                     bool https, std::string_view label) {
  if (t.stop == Stop::kSink && t.sink_error) return base::Fail(*t.sink_error);
  if (t.tls_error) return base::Fail(base::Wrapf(*t.tls_error, "GET {}", url));
  // A proxy that wants credentials answers a tunnel's CONNECT, or a plain
  // request it forwards, with 407.
  long connectCode = 0;
  curl_easy_getinfo(e, CURLINFO_HTTP_CONNECTCODE, &connectCode);
  if (connectCode == 407 || (t.stop == Stop::kStatus && t.status == 407)) {
    return base::Fail(
        base::Error(fmt::format("GET {}: {}", url, kProxyAuthText), base::ErrorKind::kProxyAuth));
  }
  if (t.stop == Stop::kStatus) return base::Fail(base::Errorf("GET {}: HTTP {}", label, t.status));
  if (t.stop == Stop::kTooLarge) return base::Fail(base::Errorf("GET {}: too large", label));
  if (t.stop == Stop::kNoMemory) return base::Fail(base::Errorf("GET {}: out of memory", label));
  if (aborted) return base::Fail(std::move(*aborted));
  if (result == CURLE_UNSUPPORTED_PROTOCOL && t.redirect) {
    return base::Fail(base::Errorf("GET {}: redirect to {} refused{}", url, *t.redirect,
                                   https ? " (an https request stays on https)" : ""));
  }
  if (result != CURLE_OK) {
    std::string detail = errbuf[0] != '\0' ? errbuf : curl_easy_strerror(result);
    long osErrno = 0;
    if (result == CURLE_COULDNT_CONNECT &&
        curl_easy_getinfo(e, CURLINFO_OS_ERRNO, &osErrno) == CURLE_OK && osErrno != 0) {
      detail += fmt::format(" ({})", std::generic_category().message(static_cast<int>(osErrno)));
    }
    return base::Fail(base::Errorf("GET {}: {}", url, detail));
  }
  long status = 0;
  curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status);
  if (status == 407) {
    return base::Fail(
        base::Error(fmt::format("GET {}: {}", url, kProxyAuthText), base::ErrorKind::kProxyAuth));
  }
  if (status != 200) return base::Fail(base::Errorf("GET {}: HTTP {}", label, status));
  return {};
}

base::Result<std::unique_ptr<Handle>> CurlClient::Impl::NewHandle() {
  auto h = std::make_unique<Handle>();
  h->easy = curl_easy_init();
  h->multi = curl_multi_init();
  if (h->easy == nullptr || h->multi == nullptr) {
    return base::Fail(base::Error("can't make an HTTP handle"));
  }
  CURL* e = h->easy;
  CURLcode rc = Configure(e, h->errbuf);
  auto set = [&](CURLoption opt, auto value) {
    if (rc == CURLE_OK) rc = curl_easy_setopt(e, opt, value);
  };
  // The handle, not a transfer: a kept-alive socket may close during a later
  // transfer or when the handle goes.
  set(CURLOPT_SOCKOPTFUNCTION, &OnSocketOpened);
  set(CURLOPT_SOCKOPTDATA, h.get());
  set(CURLOPT_CLOSESOCKETFUNCTION, &OnSocketClose);
  set(CURLOPT_CLOSESOCKETDATA, h.get());
  if (rc != CURLE_OK) {
    return base::Fail(base::Errorf("can't set up an HTTP handle: {}", curl_easy_strerror(rc)));
  }
  curl_multi_setopt(h->multi, CURLMOPT_MAXCONNECTS, 1L);
  return h;
}

base::Result<std::string> CurlClient::Impl::Run(Handle& h, const base::Context& ctx,
                                                const std::string& url, bool https,
                                                std::string_view label, int64_t limit,
                                                const HttpClient::Sink* sink) {
  Transfer t;
  t.sink = sink;
  t.easy = h.easy;
  t.limit = limit > 0 ? static_cast<uint64_t>(limit) : 0;
  t.hop_start = Clock::now();

  CURL* e = h.easy;
  CURLcode rc = Aim(e, url, https, t);
  if (rc != CURLE_OK) return base::Fail(base::Errorf("GET {}: {}", url, curl_easy_strerror(rc)));
  h.errbuf[0] = '\0';

  if (CURLMcode mc = curl_multi_add_handle(h.multi, e); mc != CURLM_OK) {
    return base::Fail(base::Errorf("GET {}: {}", url, curl_multi_strerror(mc)));
  }
  h.current = &t;
  std::optional<base::Error> aborted;
  std::optional<CURLcode> result;
  for (;;) {
    int running = 0;
    CURLMcode mc = curl_multi_perform(h.multi, &running);
    int queued = 0;
    while (CURLMsg* m = curl_multi_info_read(h.multi, &queued)) {
      if (m->msg == CURLMSG_DONE) result = m->data.result;
    }
    if (result) break;
    if (mc != CURLM_OK) {
      aborted = base::Errorf("GET {}: {}", url, curl_multi_strerror(mc));
      break;
    }
    if (auto err = ctx.Err()) {
      aborted = base::Error(fmt::format("GET {}: {}", url, err->message()), err->kind());
      break;
    }
    if (auto expired = t.Expired(timeouts, Clock::now())) {
      aborted = base::Errorf("GET {}: {}", url, *expired);
      break;
    }
    mc = curl_multi_poll(h.multi, nullptr, 0, static_cast<int>(kTick.count()), nullptr);
    if (mc != CURLM_OK) {
      aborted = base::Errorf("GET {}: {}", url, curl_multi_strerror(mc));
      break;
    }
  }
  if (result == CURLE_OK) NoteRoundTrip(e);
  // Cuts a transfer still under way short; its connection is closed, not reused.
  curl_multi_remove_handle(h.multi, e);
  h.current = nullptr;

  if (auto out =
          Outcome(t, e, h.errbuf, std::move(aborted), result.value_or(CURLE_OK), url, https, label);
      !out) {
    return base::Fail(std::move(out.error()));
  }
  return std::move(t.body);
}

namespace {

// Requests on one multiplexed connection: curl opens a second one when the
// server allows fewer streams.
constexpr long kMaxStreams = 256;

// One request of Stream, shared by the calling thread and the loop.
struct Job {
  // Fixed before the loop sees the job.
  std::string url;
  std::string origin;
  bool https = false;
  const base::Context* ctx = nullptr;
  Mux* mux = nullptr;
  CURL* easy = nullptr;  // the loop's while it runs
  char errbuf[CURL_ERROR_SIZE] = {};
  Transfer t;  // the loop's

  std::mutex mu;
  std::condition_variable cv;
  // Under mu:
  std::string pending;  // body bytes for the caller
  uint64_t received = 0;
  bool cancel = false;  // the caller wants no more
  bool done = false;
  base::Status outcome;  // once done
};

// One multi handle with connections multiplexed where the server speaks
// HTTP/2, driven by a thread of its own; callers hand requests over and take
// the body as it arrives. Over HTTP/1.1 it keeps at most 16 connections per
// host and runs no more requests at once on a host than that.
class Mux {
 public:
  explicit Mux(CurlClient::Impl& client) : client_(client), multi_(curl_multi_init()) {
    if (multi_ == nullptr) return;
    curl_multi_setopt(multi_, CURLMOPT_PIPELINING, CURLPIPE_MULTIPLEX);
    curl_multi_setopt(multi_, CURLMOPT_MAX_HOST_CONNECTIONS,
                      static_cast<long>(CurlClient::kMaxConnectionsPerHost));
    curl_multi_setopt(multi_, CURLMOPT_MAXCONNECTS,
                      static_cast<long>(CurlClient::kMaxIdleConnections));
    curl_multi_setopt(multi_, CURLMOPT_MAX_CONCURRENT_STREAMS, kMaxStreams);
    loop_ = std::thread([this] { Loop(); });
  }
  ~Mux() {
    {
      std::lock_guard lock(mu_);
      stop_ = true;
    }
    if (multi_ != nullptr) curl_multi_wakeup(multi_);
    if (loop_.joinable()) loop_.join();
    if (multi_ != nullptr) curl_multi_cleanup(multi_);  // closes the sockets
  }
  Mux(const Mux&) = delete;
  Mux& operator=(const Mux&) = delete;

  bool ok() const { return multi_ != nullptr && loop_.joinable(); }

  void Submit(const std::shared_ptr<Job>& job) {
    {
      std::lock_guard lock(mu_);
      incoming_.push_back(job);
    }
    curl_multi_wakeup(multi_);
  }
  void Wake() { curl_multi_wakeup(multi_); }

  // curl's callbacks, on the loop thread.
  static int OnSocketOpened(void* p, curl_socket_t fd, curlsocktype) {
    auto* job = static_cast<Job*>(p);
    try {
      job->t.sockets.push_back(fd);
      job->mux->sockets_.push_back(fd);
    } catch (...) {
      return CURL_SOCKOPT_ERROR;
    }
    return CURL_SOCKOPT_OK;
  }
  // With the mux, not a job: the connection may outlive the job that opened it.
  static int OnSocketClose(void* p, curl_socket_t fd) {
    auto* mux = static_cast<Mux*>(p);
    std::erase(mux->sockets_, fd);
    for (const auto& job : mux->running_) std::erase(job->t.sockets, fd);
    return CloseSocket(fd);
  }
  static size_t OnBody(char* data, size_t size, size_t n, void* p) {
    auto& job = *static_cast<Job*>(p);
    size_t len = size * n;
    if (job.t.status != 200) {
      job.t.stop = Stop::kStatus;
      return 0;
    }
    std::lock_guard lock(job.mu);
    if (job.cancel) return 0;
    // Never paused: with HTTP/2 a paused stream holds up its whole
    // connection, and a caller waiting for another stream's bytes before it
    // takes these would wait for ever. The limit bounds what waits here.
    job.received += len;
    if (job.received > job.t.limit) {
      job.t.stop = Stop::kTooLarge;
      return 0;
    }
    try {
      job.pending.append(data, len);
    } catch (...) {
      job.t.stop = Stop::kNoMemory;
      return 0;
    }
    job.cv.notify_one();
    return len;
  }

 private:
  void Loop() {
    while (true) {
      {
        std::lock_guard lock(mu_);
        if (stop_) break;
        for (auto& job : incoming_) queued_.push_back(std::move(job));
        incoming_.clear();
      }
      Admit();
      const auto now = Clock::now();
      // A copy: Finish changes the list.
      for (const auto& job : std::vector(running_)) Look(job, now);
      int still = 0;
      curl_multi_perform(multi_, &still);
      int left = 0;
      while (CURLMsg* m = curl_multi_info_read(multi_, &left)) {
        if (m->msg != CURLMSG_DONE) continue;
        auto it = std::ranges::find(running_, m->easy_handle, &Job::easy);
        if (it == running_.end()) continue;
        auto job = *it;
        long version = 0;
        if (m->data.result == CURLE_OK &&
            curl_easy_getinfo(job->easy, CURLINFO_HTTP_VERSION, &version) == CURLE_OK &&
            version != 0) {
          multiplexed_[job->origin] = version >= CURL_HTTP_VERSION_2_0;
        }
        Finish(job, std::nullopt, m->data.result);
      }
      curl_multi_poll(multi_, nullptr, 0, static_cast<int>(kTick.count()), nullptr);
    }
    for (const auto& job : std::vector(running_)) {
      Finish(job, base::Errorf("GET {}: the client is closing", job->url), CURLE_OK);
    }
    for (const auto& job : queued_) {
      Done(*job, base::Fail(base::Errorf("GET {}: the client is closing", job->url)));
    }
  }

  // Starts what the per-host limits allow, oldest first. Until a host is
  // known to multiplex, it gets no more requests at once than connections.
  void Admit() {
    for (auto it = queued_.begin(); it != queued_.end();) {
      auto& job = *it;
      if (auto err = job->ctx->Err()) {
        Done(*job, base::Fail(base::Error(fmt::format("GET {}: {}", job->url, err->message()),
                                          err->kind())));
        it = queued_.erase(it);
        continue;
      }
      long most = multiplexed_[job->origin] ? kMaxStreams : CurlClient::kMaxConnectionsPerHost;
      if (active_[job->origin] >= most) {
        ++it;
        continue;
      }
      if (auto s = Start(job); !s) {
        Done(*job, base::Fail(std::move(s.error())));
      } else {
        ++active_[job->origin];
        running_.push_back(job);
      }
      it = queued_.erase(it);
    }
  }

  base::Status Start(const std::shared_ptr<Job>& job) {
    CURL* e = curl_easy_init();
    if (e == nullptr)
      return base::Fail(base::Errorf("GET {}: can't make an HTTP handle", job->url));
    job->easy = e;
    CURLcode rc = client_.Configure(e, job->errbuf);
    auto set = [&](CURLoption opt, auto value) {
      if (rc == CURLE_OK) rc = curl_easy_setopt(e, opt, value);
    };
    set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
    // Waits for a connection being set up that may multiplex rather than
    // opening another at once. TLS tells at its handshake; plain HTTP never
    // multiplexes here, and a wait would last until a response had come.
    if (job->https) set(CURLOPT_PIPEWAIT, 1L);
    // Many run at once, each with curl's receive buffer: the default size
    // keeps them small, and an HTTP/2 frame holds no more anyway.
    set(CURLOPT_BUFFERSIZE, static_cast<long>(CURL_MAX_WRITE_SIZE));
    set(CURLOPT_SOCKOPTFUNCTION, &Mux::OnSocketOpened);
    set(CURLOPT_SOCKOPTDATA, job.get());
    set(CURLOPT_CLOSESOCKETFUNCTION, &Mux::OnSocketClose);
    set(CURLOPT_CLOSESOCKETDATA, this);
    if (rc == CURLE_OK) rc = client_.Aim(e, job->url, job->https, job->t);
    set(CURLOPT_WRITEFUNCTION, &Mux::OnBody);
    set(CURLOPT_WRITEDATA, job.get());
    set(CURLOPT_PRIVATE, job.get());
    if (rc != CURLE_OK) {
      curl_easy_cleanup(e);
      job->easy = nullptr;
      return base::Fail(base::Errorf("GET {}: {}", job->url, curl_easy_strerror(rc)));
    }
    job->t.easy = e;
    job->t.shared_sockets = &sockets_;
    job->t.NewHop();
    if (CURLMcode mc = curl_multi_add_handle(multi_, e); mc != CURLM_OK) {
      curl_easy_cleanup(e);
      job->easy = nullptr;
      return base::Fail(base::Errorf("GET {}: {}", job->url, curl_multi_strerror(mc)));
    }
    return {};
  }

  // A running job's context, the caller's wishes and the phase limits.
  void Look(const std::shared_ptr<Job>& job, Clock::time_point now) {
    bool cancel = false;
    {
      std::lock_guard lock(job->mu);
      cancel = job->cancel;
    }
    if (cancel) return Finish(job, base::Errorf("GET {}: stopped", job->url), CURLE_OK);
    if (auto err = job->ctx->Err()) {
      return Finish(job,
                    base::Error(fmt::format("GET {}: {}", job->url, err->message()), err->kind()),
                    CURLE_OK);
    }
    if (auto expired = job->t.Expired(client_.timeouts, now)) {
      return Finish(job, base::Errorf("GET {}: {}", job->url, *expired), CURLE_OK);
    }
  }

  void Finish(const std::shared_ptr<Job>& job, std::optional<base::Error> aborted,
              CURLcode result) {
    if (!aborted && result == CURLE_OK) client_.NoteRoundTrip(job->easy);
    // Cuts a transfer still under way short; a multiplexed connection stays.
    curl_multi_remove_handle(multi_, job->easy);
    base::Status out = Outcome(job->t, job->easy, job->errbuf, std::move(aborted), result, job->url,
                               job->https, job->t.label);
    curl_easy_cleanup(job->easy);
    job->easy = nullptr;
    std::erase(running_, job);
    if (--active_[job->origin] == 0) active_.erase(job->origin);
    Done(*job, std::move(out));
  }

  static void Done(Job& job, base::Status out) {
    {
      std::lock_guard lock(job.mu);
      job.outcome = std::move(out);
      job.done = true;
    }
    job.cv.notify_all();
  }

  CurlClient::Impl& client_;
  CURLM* multi_;
  std::mutex mu_;
  bool stop_ = false;                           // under mu_
  std::vector<std::shared_ptr<Job>> incoming_;  // under mu_
  // The loop's own:
  std::deque<std::shared_ptr<Job>> queued_;
  std::vector<std::shared_ptr<Job>> running_;
  std::map<std::string, int> active_;
  std::map<std::string, bool> multiplexed_;
  std::vector<curl_socket_t> sockets_;  // open, of every connection
  std::thread loop_;
};

}  // namespace

CurlClient::Impl::~Impl() = default;

Mux& CurlClient::Impl::Multiplexer() {
  std::lock_guard lock(mux_mu);
  if (mux == nullptr) mux = std::make_unique<Mux>(*this);
  return *mux;
}

CurlClient::CurlClient(std::string_view version, Timeouts timeouts, int64_t maxReceiveRate) {
  GlobalInit();
  impl_ = std::make_unique<Impl>();
  impl_->timeouts = timeouts;
  impl_->max_receive_rate = maxReceiveRate;
  impl_->user_agent = fmt::format("VantorraLauncher/{}", version);
  impl_->https_proxy = Env({"HTTPS_PROXY", "https_proxy"});
  impl_->http_proxy = Env({"HTTP_PROXY", "http_proxy"});
  impl_->no_proxy = Env({"NO_PROXY", "no_proxy"});
  // A proxy variable is the player's choice over the system's setting.
  impl_->system_proxy = !impl_->https_proxy && !impl_->http_proxy;
  impl_->ca_file = Env({"SSL_CERT_FILE"});
  impl_->ca_dir = Env({"SSL_CERT_DIR"});
  impl_->headers.reset(curl_slist_append(nullptr, "Accept:"));
}

CurlClient::~CurlClient() = default;

base::Result<std::string> CurlClient::Get(const base::Context& ctx, const std::string& url,
                                          std::string_view label, int64_t limit) {
  if (auto err = ctx.Err()) {
    return base::Fail(base::Error(fmt::format("GET {}: {}", url, err->message()), err->kind()));
  }
  auto target = ParseTarget(url);
  if (!target) return base::Fail(std::move(target.error()));

  return impl_->RunPooled(ctx, url, *target, label, limit, nullptr);
}

base::Result<std::string> CurlClient::Impl::RunPooled(const base::Context& ctx,
                                                      const std::string& url, const Target& target,
                                                      std::string_view label, int64_t limit,
                                                      const HttpClient::Sink* sink) {
  auto idle = pool.Acquire(target.origin, ctx);
  if (!idle) {
    const base::Error& err = idle.error();
    return base::Fail(base::Error(fmt::format("GET {}: {}", url, err.message()), err.kind()));
  }
  std::unique_ptr<Handle> handle = std::move(*idle);
  if (handle == nullptr) {
    auto made = NewHandle();
    if (!made) {
      pool.Release(target.origin, nullptr);
      return base::Fail(base::Wrapf(std::move(made.error()), "GET {}", url));
    }
    handle = std::move(*made);
  }
  auto body = Run(*handle, ctx, url, target.https, label, limit, sink);
  pool.Release(target.origin, std::move(handle));
  return body;
}

base::Status CurlClient::Stream(const base::Context& ctx, const std::string& url,
                                std::string_view label, int64_t limit, const Sink& sink) {
  if (auto err = ctx.Err()) {
    return base::Fail(base::Error(fmt::format("GET {}: {}", url, err->message()), err->kind()));
  }
  auto target = ParseTarget(url);
  if (!target) return base::Fail(std::move(target.error()));
  // Plain HTTP never multiplexes here: the calling thread then runs the
  // transfer itself and feeds the sink as curl reads, with no loop between.
  if (!target->https) {
    auto body = impl_->RunPooled(ctx, url, *target, label, limit, &sink);
    if (!body) return base::Fail(std::move(body.error()));
    return {};
  }
  Mux& mux = impl_->Multiplexer();
  if (!mux.ok()) return base::Fail(base::Errorf("GET {}: can't make an HTTP handle", url));
  auto job = std::make_shared<Job>();
  job->url = url;
  job->origin = target->origin;
  job->https = target->https;
  job->ctx = &ctx;
  job->mux = &mux;
  job->t.limit = limit > 0 ? static_cast<uint64_t>(limit) : 0;
  job->t.label = std::string(label);
  mux.Submit(job);
  // The caller's thread takes the body as it comes and feeds the sink; the
  // loop never waits for it.
  std::string piece;
  std::optional<base::Error> sinkError;
  std::unique_lock lock(job->mu);
  while (true) {
    job->cv.wait(lock, [&] { return job->done || !job->pending.empty(); });
    if (!job->pending.empty()) {
      piece.clear();
      std::swap(piece, job->pending);
      lock.unlock();
      base::Status s = sinkError ? base::Status{} : sink(piece);
      lock.lock();
      if (!s && !sinkError) {
        sinkError = std::move(s.error());
        job->cancel = true;
        mux.Wake();
      }
      continue;
    }
    if (job->done) break;
  }
  if (sinkError) return base::Fail(std::move(*sinkError));
  return std::move(job->outcome);
}

std::optional<std::chrono::microseconds> CurlClient::RoundTrip() const {
  int64_t us = impl_->round_trip_us.load();
  if (us < 0) return std::nullopt;
  return std::chrono::microseconds(us);
}

base::Status HttpClient::Stream(const base::Context& ctx, const std::string& url,
                                std::string_view label, int64_t limit, const Sink& sink) {
  auto body = Get(ctx, url, label, limit);
  if (!body) return base::Fail(std::move(body.error()));
  return sink(*body);
}

}  // namespace update

#include "update/http.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <set>
#include <thread>

#include "base/unicode.h"
#include "support/env.h"
#include "support/fault_server.h"
#include "support/nginx.h"
#include "support/silent_listener.h"
#include "support/system.h"
#include "support/temp_dir.h"
#include "support/test_ca.h"
#include "support/tinyproxy.h"
#include "update/offline.h"
#include "update/system_proxy.h"

namespace update {
namespace {

using base::Context;
using base::ErrorKind;
using namespace std::chrono_literals;

// Sent in the User-Agent header; SendsOnlyHostAndUserAgent spells the number out, so the two
// change together.
constexpr const char* kVersion = "1.2.0";
constexpr const char* kNoNginx =
    "nginx and tinyproxy are Linux programs; the Windows build is tested against them from Linux";

// Repeatable content in which lost or shifted bytes show. Without the i / 251 term it would repeat
// every 256 bytes; with it, for seed 0, byte 0 is 0 but byte 256 is (7936 + 0 + 1) % 256 = 1. The
// seed moves every byte by 7, so files with neighbouring seeds differ from their first byte.
std::string Pattern(size_t n, int seed = 0) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 31 + seed * 7 + i / 251) % 256);
  return s;
}

// Makes missing parent folders, which names such as chunks/0 need. Binary mode keeps Windows from
// changing newline bytes, and the temporary stream closes at the end of its statement, so the file
// is complete before a request asks for it.
void WriteFile(const std::filesystem::path& path, const std::string& content) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

// Each search resumes one character after the last match began, so overlapping matches count too:
// "aa" is found twice in "aaa".
size_t Count(const std::string& haystack, const std::string& needle) {
  size_t n = 0;
  for (size_t at = haystack.find(needle); at != std::string::npos;
       at = haystack.find(needle, at + 1)) {
    ++n;
  }
  return n;
}

// One GET through Get or, with `streamed`, through Stream gathering the pieces.
base::Result<std::string> Fetch(CurlClient& client, bool streamed, const Context& ctx,
                                const std::string& url, std::string_view label, int64_t limit) {
  if (!streamed) return client.Get(ctx, url, label, limit);
  std::string body;
  auto s = client.Stream(ctx, url, label, limit, [&](std::string_view piece) -> base::Status {
    body.append(piece);
    return {};
  });
  if (!s) return base::Fail(std::move(s.error()));
  return body;
}

// Every test starts from an environment without proxies or CA overrides; the
// client reads them when it is made.
class HttpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // These are the names that CurlClient's constructor looks up. One that is added there belongs
    // here as well, or the settings of the machine running the tests could divert requests or
    // change which CAs are trusted.
    for (const char* name : {"HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy", "NO_PROXY",
                             "no_proxy", "SSL_CERT_FILE", "SSL_CERT_DIR"}) {
      env_.Set(name, std::nullopt);
    }
  }

  // nginx serving files_ with a CA the client trusts.
  void StartNginx(const std::string& extra = "", bool http2 = false) {
    auto ca = support::TestCA::Create(certs_.path());
    ASSERT_TRUE(ca) << ca.error().message();
    ca_ = *ca;
    auto n = support::Nginx::Start(files_.path(), *ca_, extra, http2);
    ASSERT_TRUE(n) << n.error().message();
    nginx_ = std::move(*n);
    env_.Set("SSL_CERT_FILE", ca_->ca_pem.string());
  }

  // Plain HTTP from the same folder. Files and scripts may be added after the start, up to the
  // request that needs them.
  void StartFaultServer() {
    auto f = support::FaultServer::Start(files_.path());
    ASSERT_TRUE(f) << f.error().message();
    fault_ = std::move(*f);
  }

  // Members are destroyed in reverse order: the servers go before the folders they use, and the
  // environment goes last.
  support::ScopedEnv env_;
  support::TempDir files_;
  support::TempDir certs_;
  std::optional<support::TestCA> ca_;
  std::unique_ptr<support::Nginx> nginx_;
  std::unique_ptr<support::FaultServer> fault_;
};

// The cause's message survives behind a fixed prefix but its kind does not, so a caller that
// checks for kCanceled finds no match in an offline error.
TEST(Offline, CarriesTheCauseOnlyAsText) {
  base::Error cause("context canceled", ErrorKind::kCanceled);
  base::Error offline = OfflineError(cause);
  EXPECT_EQ(offline.message(), "can't reach the update server: context canceled");
  EXPECT_EQ(offline.kind(), ErrorKind::kOffline);
  EXPECT_FALSE(offline.Is(ErrorKind::kCanceled));

  EXPECT_TRUE(IsOffline(offline));
  // The kind is found through two layers of added context.
  EXPECT_TRUE(IsOffline(base::Error::Wrap("chunk 0123456789ab", base::Error::Wrap("x", offline))));
  EXPECT_FALSE(IsOffline(cause));
  // An HTTP status means that the server did answer, so it doesn't count as offline.
  EXPECT_FALSE(IsOffline(base::Error("GET a: HTTP 404")));
}

// What the server answers decides the result; status and limit concern the
// final response only.
TEST_F(HttpTest, ServerAnswers) {
  StartFaultServer();
  const std::string file = Pattern(1000);
  WriteFile(files_.path() / "f.bin", file);

  struct Case {
    std::string name;
    support::FaultServer::Fault fault;
    int64_t limit;
    std::string want_error;  // empty: the file is the body; "*": any transport error
  } cases[] = {
      {"exact", {}, 1000, ""},
      {"over", {}, 999, "GET {label}: too large"},
      {"notfound", {.status = 404}, 1000, "GET {label}: HTTP 404"},
      {"nocontent", {.status = 204}, 1000, "GET {label}: HTTP 204"},
      {"partial", {.status = 206}, 1000, "GET {label}: HTTP 206"},
      {"error", {.fail_first = 1}, 1000, "GET {label}: HTTP 500"},
      {"cut", {.cut_after = 400}, 1000, "*"},
      {"moved", {.status = 302, .headers = {{"Location", "/f.bin"}}}, 1000, ""},
      {"moved-over",
       {.status = 302, .headers = {{"Location", "/f.bin"}}},
       10,
       "GET {label}: too large"},
      {"moved-missing",
       {.status = 301, .headers = {{"Location", "/none"}}},
       1000,
       "GET {label}: HTTP 404"},
  };
  CurlClient client(kVersion);
  for (const auto& c : cases)
    for (bool streamed : {false, true}) {
      SCOPED_TRACE(c.name + (streamed ? " streamed" : ""));
      // A path of its own: the server counts the failures it scripts per path.
      std::string name = c.name + (streamed ? "-streamed" : "");
      fault_->Script("/" + name, c.fault);
      WriteFile(files_.path() / name, file);
      std::string label = name + "?t=1700000000";
      std::string url = fault_->url() + "/" + label;
      auto got = Fetch(client, streamed, Context::Background(), url, label, c.limit);
      if (c.want_error.empty()) {
        ASSERT_TRUE(got) << got.error().message();
        EXPECT_EQ(*got, file);
      } else if (c.want_error == "*") {
        ASSERT_FALSE(got);
        EXPECT_TRUE(got.error().message().starts_with("GET " + url + ": "))
            << got.error().message();
      } else {
        ASSERT_FALSE(got);
        std::string want = c.want_error;
        want.replace(want.find("{label}"), 7, label);
        EXPECT_EQ(got.error().message(), want);
      }
    }
}

// Transport failures name the URL and the cause. Each phase has its own
// limit, and the message names the phase that ran out.
TEST_F(HttpTest, TransportFailures) {
  StartFaultServer();
  fault_->Script("/slow", {.head_delay = 10s});
  support::SilentListener noAccept(/*fill=*/true);
  support::SilentListener noTls(/*fill=*/false);
  int closedPort = 0;
  {
    support::SilentListener gone(false);
    closedPort = gone.port();
  }
  struct Case {
    std::string url;
    std::string want;       // the end of the message
    bool anywhere = false;  // or somewhere in it
  } cases[] = {
      // Windows words the system's part in its own language (Wine has no words
      // for it): there only curl's part is fixed.
      support::OnWindows()
          ? Case{fmt::format("http://127.0.0.1:{}/x", closedPort), "Couldn't connect to server",
                 true}
          : Case{fmt::format("http://127.0.0.1:{}/x", closedPort), "(Connection refused)"},
      {fmt::format("https://127.0.0.1:{}/x", noAccept.port()), "connect timed out after 0.3 s"},
      {fmt::format("https://127.0.0.1:{}/x", noTls.port()), "TLS handshake timed out after 0.4 s"},
      {fault_->url() + "/slow", "no response head within 0.5 s"},
  };
  CurlClient client(kVersion, {.connect = 300ms, .tls_handshake = 400ms, .response_head = 500ms});
  for (const auto& c : cases)
    for (bool streamed : {false, true}) {
      // The deadline only bounds the test if a phase limit fails to act.
      auto ctx = Context::WithTimeout(Context::Background(), 8s);
      auto got = Fetch(client, streamed, ctx, c.url, "x", 100);
      ASSERT_FALSE(got) << c.url << (streamed ? " streamed" : "");
      const std::string& message = got.error().message();
      EXPECT_TRUE(
          message.starts_with("GET " + c.url + ": ") &&
          (c.anywhere ? message.find(c.want) != std::string::npos : message.ends_with(c.want)))
          << message;
      EXPECT_EQ(got.error().kind(), ErrorKind::kGeneric);
    }
}

// The caller's context ends a request that would otherwise wait much longer,
// and the error tells which way it ended.
TEST_F(HttpTest, ContextEndsRequest) {
  StartFaultServer();
  fault_->Script("/slow", {.head_delay = 20s});
  fault_->Script("/hang", {.hang = true});
  CurlClient client(kVersion);
  const auto bound = 10s;  // reached only if the context's end is missed
  for (bool streamed : {false, true}) {
    SCOPED_TRACE(streamed ? "streamed" : "whole");
    auto deadline = Context::WithTimeout(Context::WithTimeout(Context::Background(), bound), 300ms);
    auto got = Fetch(client, streamed, deadline, fault_->url() + "/slow", "slow", 100);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().kind(), ErrorKind::kDeadlineExceeded);
    EXPECT_EQ(got.error().message(), "GET " + fault_->url() + "/slow: context deadline exceeded");

    auto cancel = Context::WithCancel(Context::WithTimeout(Context::Background(), bound));
    std::thread canceller([&] {
      std::this_thread::sleep_for(200ms);
      cancel.Cancel();
    });
    got = Fetch(client, streamed, cancel, fault_->url() + "/hang", "hang", 100);
    canceller.join();
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().kind(), ErrorKind::kCanceled);
  }
}

TEST_F(HttpTest, SendsOnlyHostAndUserAgent) {
  StartFaultServer();
  WriteFile(files_.path() / "f", "x");
  CurlClient client(kVersion);
  ASSERT_TRUE(client.Get(Context::Background(), fault_->url() + "/f", "f", 10));
  auto requests = fault_->Requests();
  ASSERT_EQ(requests.size(), 1u);
  std::map<std::string, std::string> headers;
  // Header names are case-insensitive, so they are compared in lower case.
  for (const auto& [name, value] : requests[0].headers) headers[base::ToLower(name)] = value;
  // Comparing the whole map makes an extra header fail too, such as the Accept that libcurl adds
  // unless the client's header list removes it.
  EXPECT_EQ(headers, (std::map<std::string, std::string>{
                         {"host", fmt::format("127.0.0.1:{}", fault_->port())},
                         {"user-agent", "VantorraLauncher/1.2.0"}}));
}

// Sequential requests ride one kept-alive connection.
TEST_F(HttpTest, KeepsConnectionsAlive) {
  SKIP_ON_WINDOWS(kNoNginx);
  WriteFile(files_.path() / "f", Pattern(5000));
  ASSERT_NO_FATAL_FAILURE(StartNginx());
  CurlClient client(kVersion);
  EXPECT_FALSE(client.RoundTrip());  // no connection yet
  constexpr int kRequests = 20;
  for (int i = 0; i < kRequests; ++i) {
    auto got = client.Get(Context::Background(), nginx_->url() + "/f", "f", 5000);
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_TRUE(client.RoundTrip());  // the first connection's set-up
  }
  auto log = nginx_->Log(kRequests);
  ASSERT_EQ(log.size(), static_cast<size_t>(kRequests));
  for (int i = 0; i < kRequests; ++i) {
    EXPECT_EQ(log[i].connection, log[0].connection);
    EXPECT_EQ(log[i].connection_requests, static_cast<uint64_t>(i + 1));
  }
}

// Eight workers share one client over HTTPS, as the chunk download does; they
// share its connections too.
TEST_F(HttpTest, ConcurrentWorkersOverHttps) {
  SKIP_ON_WINDOWS(kNoNginx);
  constexpr int kWorkers = 8, kEach = 10;
  for (int i = 0; i < kWorkers * kEach; ++i) {
    // Each file has its own length and seed (number 3 has 20003 bytes), so a body handed to the
    // wrong worker is noticed.
    WriteFile(files_.path() / "chunks" / std::to_string(i), Pattern(20000 + i, i));
  }
  ASSERT_NO_FATAL_FAILURE(StartNginx());
  CurlClient client(kVersion);
  std::atomic<int> ok = 0;
  std::vector<std::thread> workers;
  for (int w = 0; w < kWorkers; ++w) {
    workers.emplace_back([&, w] {
      for (int j = 0; j < kEach; ++j) {
        int i = w * kEach + j;
        std::string label = "chunks/" + std::to_string(i);
        auto got = client.Get(Context::Background(), nginx_->url() + "/" + label, label, 1 << 20);
        if (got && *got == Pattern(20000 + i, i)) {
          ++ok;
        } else {
          // Recorded without ending the worker, so the remaining files are still fetched and one
          // run shows every failure.
          ADD_FAILURE() << label << ": " << (got ? "wrong body" : got.error().message());
        }
      }
    });
  }
  for (auto& t : workers) t.join();
  EXPECT_EQ(ok, kWorkers * kEach);
  std::set<uint64_t> connections;
  for (const auto& e : nginx_->Log(kWorkers * kEach)) connections.insert(e.connection);
  // A new handle is made when no idle one is left for the origin, and each holds at most one
  // connection, so eight workers need eight at most. Fewer are possible when one worker takes over
  // a handle that another has returned.
  EXPECT_LE(connections.size(), static_cast<size_t>(kWorkers));
}

// A 17th concurrent request to one host waits for a connection, and a waiting
// request still ends when its context does.
TEST_F(HttpTest, AtMostSixteenConnectionsPerHost) {
  for (bool streamed : {false, true}) {
    SCOPED_TRACE(streamed ? "streamed" : "whole");
    StartFaultServer();
    fault_->Script("/hang", {.hang = true});
    CurlClient client(kVersion);
    auto ctx = Context::WithCancel(Context::WithTimeout(Context::Background(), 30s));
    constexpr int kRequests = 20;
    std::atomic<int> canceled = 0;
    std::vector<std::thread> threads;
    for (int i = 0; i < kRequests; ++i) {
      threads.emplace_back([&] {
        auto got = Fetch(client, streamed, ctx, fault_->url() + "/hang", "hang", 10);
        if (!got && got.error().kind() == ErrorKind::kCanceled) ++canceled;
      });
    }
    auto giveUp = std::chrono::steady_clock::now() + 10s;
    while (fault_->Requests().size() < 16 && std::chrono::steady_clock::now() < giveUp) {
      std::this_thread::sleep_for(10ms);
    }
    std::this_thread::sleep_for(300ms);  // room for a 17th to show up, if it could
    EXPECT_EQ(fault_->Requests().size(), 16u);
    ctx.Cancel();
    for (auto& t : threads) t.join();
    EXPECT_EQ(canceled, kRequests);
    std::set<int> connections;
    for (const auto& r : fault_->Requests()) connections.insert(r.remote_port);
    EXPECT_EQ(connections.size(), 16u);
  }
}

// Many streamed requests at once over HTTP/2 share one or two connections,
// each body whole and in order; a sink that refuses a piece ends its own
// request with its error and leaves the connection to the others.
TEST_F(HttpTest, StreamsMultiplexOverHttp2) {
  SKIP_ON_WINDOWS(kNoNginx);
  constexpr int kRequests = 64;
  for (int i = 0; i < kRequests; ++i) {
    WriteFile(files_.path() / "chunks" / std::to_string(i), Pattern(300000 + i, i));
  }
  ASSERT_NO_FATAL_FAILURE(StartNginx("", /*http2=*/true));
  CurlClient client(kVersion);
  std::atomic<int> ok = 0, refused = 0;
  std::vector<std::thread> threads;
  for (int i = 0; i < kRequests; ++i) {
    threads.emplace_back([&, i] {
      std::string label = "chunks/" + std::to_string(i);
      std::string body;
      auto s = client.Stream(Context::Background(), nginx_->url() + "/" + label, label, 1 << 20,
                             [&](std::string_view piece) -> base::Status {
                               body.append(piece);
                               if (i % 16 == 5 && body.size() > 1000) {
                                 return base::Fail(base::Error("enough"));
                               }
                               return {};
                             });
      if (i % 16 == 5) {
        if (!s && s.error().message() == "enough") ++refused;
      } else if (s && body == Pattern(300000 + i, i)) {
        ++ok;
      } else {
        ADD_FAILURE() << label << ": " << (s ? "wrong body" : s.error().message());
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok, kRequests - 4);
  EXPECT_EQ(refused, 4);
  // Status and limit as for Get.
  auto missing = Fetch(client, true, Context::Background(), nginx_->url() + "/none", "none", 10);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "GET none: HTTP 404");
  auto over = Fetch(client, true, Context::Background(), nginx_->url() + "/chunks/1", "c1", 1000);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().message(), "GET c1: too large");
  // The next request still finds a connection.
  EXPECT_TRUE(
      Fetch(client, true, Context::Background(), nginx_->url() + "/chunks/0", "c", 1 << 20));
  std::set<uint64_t> connections;
  for (const auto& e : nginx_->Log(kRequests + 2)) connections.insert(e.connection);
  EXPECT_LE(connections.size(), 2u);
}

TEST_F(HttpTest, RedirectNeverLeavesHttps) {
  SKIP_ON_WINDOWS(kNoNginx);
  StartFaultServer();
  WriteFile(files_.path() / "f", "content");
  // Doubled braces come out of fmt::format as the single ones nginx needs; the lone pair takes the
  // fault server's URL. The second location redirects to a path without a host, which keeps the
  // scheme of the request.
  ASSERT_NO_FATAL_FAILURE(StartNginx(fmt::format(
      "location = /to-http {{ return 302 {}/f; }}\n    location = /to-https {{ return 302 /f; }}",
      fault_->url())));
  CurlClient client(kVersion);
  auto same = client.Get(Context::Background(), nginx_->url() + "/to-https", "to-https", 100);
  ASSERT_TRUE(same) << same.error().message();
  EXPECT_EQ(*same, "content");

  auto down = client.Get(Context::Background(), nginx_->url() + "/to-http", "to-http", 100);
  ASSERT_FALSE(down);
  EXPECT_EQ(down.error().message(), "GET " + nginx_->url() + "/to-http: redirect to " +
                                        fault_->url() +
                                        "/f refused (an https request stays on https)");
  // The error alone wouldn't prove that nothing went out over plain HTTP; the empty request list
  // does.
  EXPECT_TRUE(fault_->Requests().empty());
}

TEST_F(HttpTest, OnlyHttpAndHttps) {
  CurlClient client(kVersion);
  for (std::string url : {"file:///etc/hostname", "ftp://127.0.0.1/x", "gopher://127.0.0.1/",
                          "127.0.0.1/no-scheme", "https://[::1/bad"}) {
    // These fail while the URL is parsed, before a connection is tried. The first three have a
    // scheme that is refused by name; the last two, without a scheme or with an unclosed bracket,
    // are malformed.
    auto got = client.Get(Context::Background(), url, "x", 1 << 20);
    ASSERT_FALSE(got) << url;
    EXPECT_TRUE(got.error().message().starts_with("GET " + url + ": ")) << got.error().message();
  }
}

TEST_F(HttpTest, CertificateIsVerified) {
  SKIP_ON_WINDOWS(kNoNginx);
  WriteFile(files_.path() / "f", "content");
  ASSERT_NO_FATAL_FAILURE(StartNginx());
  {
    // Shows first that server and CA work together, so the failure below can be put down to the
    // missing CA.
    CurlClient trusting(kVersion);
    EXPECT_TRUE(trusting.Get(Context::Background(), nginx_->url() + "/f", "f", 100));
  }
  env_.Set("SSL_CERT_FILE", std::nullopt);  // back to the system's CAs only
  // A second client is needed, since the first keeps the CA file it read when it was made.
  CurlClient client(kVersion);
  auto got = client.Get(Context::Background(), nginx_->url() + "/f", "f", 100);
  ASSERT_FALSE(got);
  EXPECT_NE(got.error().message().find("certificate"), std::string::npos) << got.error().message();
}

// Proxies come from the environment in either case, by the URL's scheme, and
// NO_PROXY exempts hosts.
TEST_F(HttpTest, ProxyFromEnvironment) {
  SKIP_ON_WINDOWS(kNoNginx);
  WriteFile(files_.path() / "f", "content");
  StartFaultServer();
  ASSERT_NO_FATAL_FAILURE(StartNginx());
  auto proxy = support::Tinyproxy::Start();
  ASSERT_TRUE(proxy) << proxy.error().message();
  const std::string httpsUrl = nginx_->url() + "/f";
  const std::string httpUrl = fault_->url() + "/f";
  // An https request reaches the proxy as a CONNECT to host and port, a plain one as a GET with
  // the full URL, so the log tells the two apart.
  const std::string tunnel = fmt::format("CONNECT 127.0.0.1:{}", nginx_->port());
  const std::string forward = "GET " + httpUrl;

  struct Case {
    std::vector<std::pair<std::string, std::string>> env;
    std::string url;
    std::string proxied;  // what the proxy logs for it, or empty: not proxied
  } cases[] = {
      {{{"HTTPS_PROXY", (*proxy)->url()}}, httpsUrl, tunnel},
      {{{"https_proxy", (*proxy)->url()}}, httpsUrl, tunnel},
      {{{"HTTP_PROXY", (*proxy)->url()}}, httpUrl, forward},
      {{{"http_proxy", (*proxy)->url()}}, httpUrl, forward},
      {{{"HTTP_PROXY", (*proxy)->url()}}, httpsUrl, ""},
      {{{"HTTPS_PROXY", (*proxy)->url()}, {"NO_PROXY", "127.0.0.1"}}, httpsUrl, ""},
      {{{"https_proxy", (*proxy)->url()}, {"no_proxy", "localhost,127.0.0.1"}}, httpsUrl, ""},
  };
  for (const auto& c : cases) {
    std::string name =
        c.env[0].first + (c.env.size() > 1 ? "+" + c.env[1].first : "") + " " + c.url;
    SCOPED_TRACE(name);
    // Lives for one case, so its variables don't reach the next; the client has to be made after
    // they are set.
    support::ScopedEnv env;
    for (const auto& [k, v] : c.env) env.Set(k, v);
    // The proxy and its log last through all cases, so each case compares counts from before and
    // after its own request.
    std::string before = (*proxy)->Log();
    CurlClient client(kVersion);
    auto got = client.Get(Context::Background(), c.url, "f", 100);
    ASSERT_TRUE(got) << got.error().message();
    // Both servers serve the same file, so the body is equal with or without the proxy and can't
    // show the route.
    EXPECT_EQ(*got, "content");
    std::string after = (*proxy)->Log();
    // The sum catches a request proxied in either form: it stays the same for an exempt one and
    // grows by exactly one for a proxied one. The check below then pins down which form it was.
    EXPECT_EQ(Count(after, tunnel) + Count(after, forward),
              Count(before, tunnel) + Count(before, forward) + (c.proxied.empty() ? 0 : 1));
    if (!c.proxied.empty()) {
      EXPECT_EQ(Count(after, c.proxied), Count(before, c.proxied) + 1);
    }
  }
}

// The system's proxy texts, as Windows' Internet settings write them.
TEST(SystemProxy, ListsAndBypass) {
  struct Pick {
    const char* list;
    bool https;
    std::optional<std::string> want;
  } picks[] = {
      {"proxy:8080", true, "proxy:8080"},
      {"http=a:1;https=b:2", true, "b:2"},
      {"http=a:1;https=b:2", false, "a:1"},
      {"HTTPS=b:2 ftp=c:3", true, "b:2"},
      {"ftp=c:3", true, std::nullopt},
      {"https=;any:9", true, "any:9"},
      {"", false, std::nullopt},
  };
  for (const auto& p : picks) EXPECT_EQ(PickProxy(p.list, p.https), p.want) << p.list;
  struct Bypass {
    const char* list;
    const char* host;
    bool bypassed;
  } bypasses[] = {
      {"<local>", "intranet", true},
      {"<local>", "cdn.example", false},
      {"*.example;10.*", "CDN.Example", true},
      {"*.example;10.*", "10.1.2.3", true},
      {"*.example; 10.*", "example", false},
      {"http://cdn.example", "cdn.example", true},
      {"", "cdn.example", false},
  };
  for (const auto& b : bypasses)
    EXPECT_EQ(ProxyBypassed(b.list, b.host), b.bypassed) << b.list << " " << b.host;
  EXPECT_EQ(UrlHost("https://user@CDN.example:8443/a?b"), "cdn.example");
  EXPECT_EQ(UrlHost("http://[::1]:80/"), "::1");
}

// A proxy that wants a password is named as such, for a tunnel and for a
// forwarded request; with the credentials in the variable it lets through.
TEST_F(HttpTest, ProxyAskingForCredentials) {
  SKIP_ON_WINDOWS(kNoNginx);
  WriteFile(files_.path() / "f", "content");
  StartFaultServer();
  ASSERT_NO_FATAL_FAILURE(StartNginx());
  auto proxy = support::Tinyproxy::Start("player secret");
  ASSERT_TRUE(proxy) << proxy.error().message();
  const std::string withAuth = "http://player:secret@127.0.0.1:" + std::to_string((*proxy)->port());
  struct Case {
    const char* variable;
    std::string proxyUrl, url;
    bool ok;
  } cases[] = {
      {"HTTPS_PROXY", (*proxy)->url(), nginx_->url() + "/f", false},
      {"HTTP_PROXY", (*proxy)->url(), fault_->url() + "/f", false},
      {"HTTPS_PROXY", withAuth, nginx_->url() + "/f", true},
      {"HTTP_PROXY", withAuth, fault_->url() + "/f", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.variable) + "=" + c.proxyUrl + " " + c.url);
    support::ScopedEnv env;
    env.Set(c.variable, c.proxyUrl);
    CurlClient client(kVersion);
    auto got = client.Get(Context::Background(), c.url, "f", 100);
    if (c.ok) {
      ASSERT_TRUE(got) << got.error().message();
      EXPECT_EQ(*got, "content");
      continue;
    }
    ASSERT_FALSE(got);
    EXPECT_TRUE(IsProxyAuth(got.error()));
    EXPECT_EQ(got.error().message(), "GET " + c.url + ": " + kProxyAuthText);
    // Still an unreachable server to the engine, with its own advice kept.
    base::Error offline = OfflineError(got.error());
    EXPECT_TRUE(IsOffline(offline));
    EXPECT_TRUE(IsProxyAuth(offline));
    EXPECT_FALSE(IsProxyAuth(OfflineError(base::Error("GET x: HTTP 403"))));
  }
}

}  // namespace
}  // namespace update

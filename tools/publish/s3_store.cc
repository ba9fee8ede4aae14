/*
 * Turns each store call into signed HTTP requests through libcurl. A public method chooses the
 * HTTP method, key and query; Impl::Request builds the URL, borrows a handle and repeats
 * Impl::Once until an answer is final or the tries run out; the caller then maps the status to a
 * value, an empty optional or an error. Explain draws the error text from the answer's XML.
 * Concurrent calls share the list of idle handles, guarded by its mutex, and a configuration that
 * stays unchanged once Make has checked it.
 */
#include "tools/publish/s3_store.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <charconv>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "base/unicode.h"
#include "manifest/manifest.h"
#include "tools/publish/history.h"

namespace publish {
namespace {

constexpr std::string_view kUnreserved =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~";

// Percent-encoding as SigV4's canonical request spells it: upper-case hex,
// only the unreserved characters (and '/' in a path) left as they are.
std::string Encode(std::string_view s, bool keepSlash) {
  // Works on bytes, so a UTF-8 "é" becomes %C3%A9. "a b/c" gives "a%20b/c" with keepSlash and
  // "a%20b%2Fc" without.
  std::string out;
  for (unsigned char c : s) {
    if (kUnreserved.find(static_cast<char>(c)) != std::string_view::npos ||
        (keepSlash && c == '/')) {
      out += static_cast<char>(c);
    } else {
      out += fmt::format("%{:02X}", c);
    }
  }
  return out;
}

struct Response {
  long status = 0;
  std::string body;
  int64_t length = -1;  // Content-Length of a HEAD
  int64_t mtime = -1;   // Last-Modified, seconds since 1970
};

// libcurl may call this many times for one answer, so it appends. Returning anything but the byte
// count it was handed would abort the transfer.
size_t Collect(char* data, size_t size, size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

bool Retryable(long status) {
  return status == 429 || status == 500 || status == 502 || status == 503 || status == 504;
}

// What an error answer's XML says, and what it means for the publisher.
std::string Explain(const Response& r) {
  // An answer without a body, as to a HEAD, has no code and gives just "HTTP 403".
  auto codes = XmlElements(r.body, "Code");
  std::string code = codes.empty() ? "" : codes.front();
  std::string text = fmt::format("HTTP {}", r.status);
  if (!code.empty()) text += " " + code;
  if (code == "InvalidAccessKeyId") {
    text += ": the store knows no such access key (check AWS_ACCESS_KEY_ID)";
  } else if (code == "SignatureDoesNotMatch") {
    text +=
        ": the secret key doesn't match the access key (check AWS_SECRET_ACCESS_KEY), or "
        "--region is wrong";
  } else if (code == "AccessDenied") {
    text += ": these credentials may not do this";
  } else if (code == "NoSuchBucket") {
    text += ": the bucket doesn't exist";
  } else if (auto messages = XmlElements(r.body, "Message");
             !messages.empty() && !messages.front().empty()) {
    text += ": " + messages.front();
  }
  return text;
}

}  // namespace

struct S3Store::Impl {
  S3Config config;
  std::string sigv4;  // "aws:amz:<region>:s3"
  std::mutex mu;
  std::vector<CURL*> idle;  // handles keep their connections between requests

  // Only handles that were given back are in the list, so no request may still be running when the
  // store is destroyed.
  ~Impl() {
    for (CURL* h : idle) curl_easy_cleanup(h);
  }

  // Takes the handle used last, whose connection is the likeliest to be still open. A new one is
  // made only when none is idle, so the pool grows to the largest number of requests that ran at
  // once.
  CURL* Take() {
    {
      std::lock_guard lock(mu);
      if (!idle.empty()) {
        CURL* h = idle.back();
        idle.pop_back();
        return h;
      }
    }
    return curl_easy_init();
  }
  void Give(CURL* h) {
    std::lock_guard lock(mu);
    idle.push_back(h);
  }

  // An empty key is the bucket itself, for listing and creating it.
  std::string Url(const std::string& key, const std::string& query) const {
    std::string url = config.endpoint + "/" + config.bucket;
    if (!key.empty()) url += "/" + Encode(config.prefix + key, true);
    if (!query.empty()) url += "?" + query;
    return url;
  }
  std::string Name(const std::string& key) const {
    return fmt::format("s3://{}/{}{}", config.bucket, config.prefix, key);
  }

  // One try. A transport failure is an error; any answer is a Response.
  base::Result<Response> Once(CURL* h, const std::string& method, const std::string& url,
                              std::string_view body, const ObjectHeaders* put) {
    // Clears the options of the handle's previous request, such as NOBODY or a custom method, but
    // keeps its open connections.
    curl_easy_reset(h);
    Response r;
    char errorText[CURL_ERROR_SIZE] = "";
    curl_slist* headers = nullptr;
    // curl_slist_append copies the text, so the temporary lines may go, but the list itself must
    // live until curl_easy_perform has returned.
    auto add = [&](const std::string& line) { headers = curl_slist_append(headers, line.c_str()); };
    // The gateways want the payload's hash signed; libcurl leaves it out, so
    // it is sent here (and lets the store check what arrived).
    add("x-amz-content-sha256: " + manifest::SHA256Hex(body));
    if (!config.session_token.empty()) add("x-amz-security-token: " + config.session_token);
    // Set only when an object is written; CreateBucket also sends a PUT, but without these
    // headers.
    if (put) {
      add("Content-Type: " + put->content_type);
      add("Cache-Control: " + put->cache_control);
      if (config.public_read) add("x-amz-acl: public-read");
    }
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorText);
    // Keeps libcurl from using signals for its timeouts, which a program with several threads
    // can't allow.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_AWS_SIGV4, sigv4.c_str());
    curl_easy_setopt(h, CURLOPT_USERNAME, config.access_key_id.c_str());
    curl_easy_setopt(h, CURLOPT_PASSWORD, config.secret_access_key.c_str());
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, 10000L);
    // No total limit (a launcher file may be large on a slow line), but a
    // stalled transfer ends.
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    // Under 1 byte per second for 60 seconds ends the transfer with an error, which Request
    // retries like any other transport failure.
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, 60L);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, Collect);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &r.body);
    curl_easy_setopt(h, CURLOPT_FILETIME, 1L);
    if (method == "HEAD") {
      curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
    } else if (method == "PUT") {
      curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, "PUT");
      // POSTFIELDS makes this a POST whose method word is replaced by PUT above. libcurl doesn't
      // copy the body, so it must stay valid until the transfer ends; the explicit size lets it
      // contain zero bytes.
      curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.data());
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    } else if (method != "GET") {
      curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
    }
    CURLcode rc = curl_easy_perform(h);
    curl_slist_free_all(headers);
    // FAILONERROR isn't set, so a 404 or 503 also comes back as CURLE_OK, with its body kept for
    // Explain.
    if (rc != CURLE_OK) {
      return base::Fail(
          base::Error(errorText[0] != '\0' ? std::string(errorText) : curl_easy_strerror(rc)));
    }
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &r.status);
    curl_off_t length = -1, mtime = -1;
    curl_easy_getinfo(h, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    curl_easy_getinfo(h, CURLINFO_FILETIME_T, &mtime);
    r.length = length;
    r.mtime = mtime;
    return r;
  }

  // The request, tried again while the failure may pass. Errors:
  // "<METHOD> s3://<bucket>/<key>: <detail>".
  base::Result<Response> Request(const std::string& method, const std::string& key,
                                 const std::string& query = "", std::string_view body = {},
                                 const ObjectHeaders* put = nullptr) {
    const std::string url = Url(key, query);
    // One handle serves all the tries, and both ways out of the loop give it back.
    CURL* h = Take();
    if (!h) return base::Fail(base::Errorf("{} {}: out of memory", method, Name(key)));
    std::minstd_rand jitter(std::random_device{}());
    auto pause = config.first_pause;
    std::string last;
    for (int attempt = 1;; ++attempt) {
      auto r = Once(h, method, url, body, put);
      // Final doesn't mean successful: a 403 or 404 is returned as a value too, so each caller has
      // to check the status.
      if (r && !Retryable(r->status)) {
        Give(h);
        return r;
      }
      last = r ? Explain(*r) : r.error().message();
      if (attempt >= config.attempts) break;
      // Half to all of the pause, so that workers that failed together
      // don't come back together.
      std::this_thread::sleep_for(pause / 2 +
                                  std::chrono::milliseconds(jitter() % (pause.count() / 2 + 1)));
      // With the defaults the four pauses are drawn from 125-250, 250-500, 500-1000 and 1000-2000
      // ms, about 1.9 to 3.75 seconds in all. The + 1 in the divisor keeps it above zero for a
      // pause of 1 ms, which sleeps 0 ms.
      pause *= 2;
    }
    Give(h);
    return base::Fail(
        base::Errorf("{} {}: {} (tried {} times)", method, Name(key), last, config.attempts));
  }

  base::Error Failed(const std::string& method, const std::string& key, const Response& r) const {
    return base::Errorf("{} {}: {}", method, Name(key), Explain(r));
  }
};

base::Result<std::unique_ptr<S3Store>> S3Store::Make(S3Config config) {
  static std::once_flag once;
  // libcurl's global setup has to come before the first handle and is needed once per process,
  // however many stores are made.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  while (config.endpoint.ends_with("/")) config.endpoint.pop_back();
  if (!config.endpoint.starts_with("https://") && !config.endpoint.starts_with("http://")) {
    return base::Fail(base::Errorf("--endpoint {}: not an http:// or https:// URL",
                                   base::Quote(config.endpoint)));
  }
  // Bucket names are DNS labels: lower-case letters, digits, '.' and '-'.
  bool bucketOk = config.bucket.size() >= 3 && config.bucket.size() <= 63;
  for (char c : config.bucket) {
    bucketOk =
        bucketOk && ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-');
  }
  if (!bucketOk) {
    return base::Fail(base::Errorf("--bucket {}: 3 to 63 lower-case letters, digits, '.' or '-'",
                                   base::Quote(config.bucket)));
  }
  if (!config.prefix.empty()) {
    // The slash comes before the check, so a refused "../up" is quoted as "../up/"; the check
    // itself sees the path without it.
    if (!config.prefix.ends_with("/")) config.prefix += "/";
    if (auto s = manifest::CheckPath(config.prefix.substr(0, config.prefix.size() - 1)); !s) {
      return base::Fail(
          base::Errorf("--prefix {}: not a relative path", base::Quote(config.prefix)));
    }
  }
  // A colon separates the fields of libcurl's signing string: region "a:b" would give
  // "aws:amz:a:b:s3", read as region "a" and service "b".
  if (config.region.empty() || config.region.find(':') != std::string::npos) {
    return base::Fail(base::Errorf("--region {}: not a region name", base::Quote(config.region)));
  }
  // Request makes its first try in any case; the minimum keeps the count in its error message
  // true.
  if (config.attempts < 1) config.attempts = 1;
  auto impl = std::make_unique<Impl>();
  // Has to read the region before config is moved from.
  impl->sigv4 = "aws:amz:" + config.region + ":s3";
  impl->config = std::move(config);
  return std::unique_ptr<S3Store>(new S3Store(std::move(impl)));
}

S3Store::S3Store(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
S3Store::~S3Store() = default;

std::string S3Store::Describe() const { return impl_->Name(""); }

base::Result<std::optional<ObjectInfo>> S3Store::Head(const std::string& key) {
  auto r = impl_->Request("HEAD", key);
  if (!r) return base::Fail(r.error());
  // Without a body there is no error code, so a missing bucket looks the same as a missing object
  // here; Get can tell them apart.
  if (r->status == 404) return std::optional<ObjectInfo>();
  if (r->status != 200) {
    // A HEAD answer has no body to say why; the same request as a GET does.
    if (auto probe = impl_->Request("GET", key); probe && probe->status == r->status) {
      // The GET's answer is used only if its status is the same, and is still reported as the HEAD
      // that failed.
      return base::Fail(impl_->Failed("HEAD", key, *probe));
    }
    return base::Fail(impl_->Failed("HEAD", key, *r));
  }
  return std::optional<ObjectInfo>(ObjectInfo{key, r->length, r->mtime * 1'000'000'000});
}

base::Result<std::optional<std::string>> S3Store::Get(const std::string& key) {
  auto r = impl_->Request("GET", key);
  if (!r) return base::Fail(r.error());
  // Only NoSuchKey means a missing object. A 404 with NoSuchBucket falls through to the error, so
  // a mistyped bucket isn't taken for one that lacks the key.
  if (r->status == 404 && XmlElements(r->body, "Code") == std::vector<std::string>{"NoSuchKey"}) {
    return std::optional<std::string>();
  }
  if (r->status != 200) return base::Fail(impl_->Failed("GET", key, *r));
  return std::optional<std::string>(std::move(r->body));
}

base::Status S3Store::Put(const std::string& key, std::string_view data,
                          const ObjectHeaders& headers) {
  // Every try sends the same bytes, so a repeat after a lost answer just writes the object again.
  auto r = impl_->Request("PUT", key, "", data, &headers);
  if (!r) return base::Fail(r.error());
  if (r->status != 200) return base::Fail(impl_->Failed("PUT", key, *r));
  return {};
}

base::Status S3Store::Delete(const std::string& key) {
  auto r = impl_->Request("DELETE", key);
  if (!r) return base::Fail(r.error());
  // A 404 counts as done, which also covers a retry whose first try deleted the object but lost
  // the answer.
  if (r->status != 204 && r->status != 200 && r->status != 404) {
    return base::Fail(impl_->Failed("DELETE", key, *r));
  }
  return {};
}

base::Status S3Store::CreateBucket() {
  auto r = impl_->Request("PUT", "");
  if (!r) return base::Fail(r.error());
  if (r->status == 200) return {};
  // A 409 with any other code, such as a bucket of that name owned by someone else, stays an
  // error.
  if (r->status == 409 &&
      XmlElements(r->body, "Code") == std::vector<std::string>{"BucketAlreadyOwnedByYou"}) {
    return {};
  }
  return base::Fail(impl_->Failed("PUT", "", *r));
}

base::Result<std::vector<ObjectInfo>> S3Store::List(const std::string& prefix) {
  // Gathers all pages before returning; an error on a later page discards the entries already
  // read.
  std::vector<ObjectInfo> out;
  std::string token;
  const std::string full = impl_->config.prefix + prefix;
  while (true) {
    // Parameters in the order the signature sorts them.
    std::string query;
    if (!token.empty()) query = "continuation-token=" + Encode(token, false) + "&";
    // Prefix "pre/" and argument "chunks/" give "list-type=2&prefix=pre%2Fchunks%2F".
    query += "list-type=2&prefix=" + Encode(full, false);
    auto r = impl_->Request("GET", "", query);
    if (!r) return base::Fail(r.error());
    if (r->status != 200) return base::Fail(impl_->Failed("GET", "?" + query, *r));
    for (const std::string& entry : XmlElements(r->body, "Contents")) {
      auto keys = XmlElements(entry, "Key");
      auto sizes = XmlElements(entry, "Size");
      auto times = XmlElements(entry, "LastModified");
      // The store's keys carry the configured prefix; checking it here is what lets the substr
      // below cut it off. A missing LastModified is accepted.
      if (keys.size() != 1 || sizes.size() != 1 || !keys[0].starts_with(full)) {
        return base::Fail(base::Errorf("list {}: unexpected answer", impl_->Name(prefix)));
      }
      ObjectInfo info;
      info.key = keys[0].substr(impl_->config.prefix.size());
      std::string_view size = sizes[0];
      auto [end, ec] = std::from_chars(size.data(), size.data() + size.size(), info.size);
      // The number must fill the whole text: "12x" stops at the x and is refused, and so is an
      // empty size.
      if (ec != std::errc() || end != size.data() + size.size()) {
        return base::Fail(
            base::Errorf("list {}: bad size {}", impl_->Name(prefix), base::Quote(size)));
      }
      // "2024-05-01T09:30:00.123Z": the second is enough.
      if (!times.empty() && times[0].size() >= 19) {
        if (auto t = ParseRfc3339Utc(times[0].substr(0, 19) + "Z")) {
          info.mtime_ns =
              std::chrono::duration_cast<std::chrono::nanoseconds>(t->time_since_epoch()).count();
        }
      }
      // Judges the last path segment alone: "a/.tmp" is left out, ".tmp/a" is kept. Without a
      // slash rfind returns npos, and npos + 1 is 0, so the whole key is the name.
      std::string_view name = std::string_view(info.key).substr(info.key.rfind('/') + 1);
      if (!name.starts_with(".")) out.push_back(std::move(info));
    }
    auto truncated = XmlElements(r->body, "IsTruncated");
    auto next = XmlElements(r->body, "NextContinuationToken");
    if (truncated.empty() || truncated[0] != "true") break;
    // An empty token would ask for the first page again, and the loop would never end.
    if (next.empty() || next[0].empty()) {
      return base::Fail(
          base::Errorf("list {}: truncated without a continuation", impl_->Name(prefix)));
    }
    token = next[0];
  }
  return out;
}

// A plain text search, not a parser: a tag with attributes isn't found, and an element ends at the
// first closing tag of its name. An unclosed element ends the search, keeping those found before
// it.
std::vector<std::string> XmlElements(std::string_view xml, std::string_view tag) {
  std::vector<std::string> out;
  const std::string open = "<" + std::string(tag) + ">", close = "</" + std::string(tag) + ">";
  size_t at = 0;
  while ((at = xml.find(open, at)) != std::string_view::npos) {
    size_t start = at + open.size();
    size_t end = xml.find(close, start);
    if (end == std::string_view::npos) break;
    std::string_view raw = xml.substr(start, end - start);
    std::string text;
    for (size_t i = 0; i < raw.size(); ++i) {
      // Ordinary characters, and an '&' with no ';' after it, take the npos path and are copied
      // unchanged.
      size_t semi = raw[i] == '&' ? raw.find(';', i) : std::string_view::npos;
      if (semi == std::string_view::npos) {
        text += raw[i];
        continue;
      }
      std::string_view entity = raw.substr(i + 1, semi - i - 1);
      static constexpr std::pair<std::string_view, char> kNamed[] = {
          {"amp", '&'}, {"lt", '<'}, {"gt", '>'}, {"quot", '"'}, {"apos", '\''}};
      bool done = false;
      for (auto [name, c] : kNamed) {
        if (entity == name) {
          text += c;
          done = true;
        }
      }
      if (!done && entity.size() > 1 && entity[0] == '#') {
        // "&#x42;" reads "42" in base 16 and "&#66;" reads "66" in base 10; both give 'B'.
        bool hex = entity[1] == 'x';
        unsigned code = 0;
        std::string_view digits = entity.substr(hex ? 2 : 1);
        auto [p, ec] =
            std::from_chars(digits.data(), digits.data() + digits.size(), code, hex ? 16 : 10);
        // Rejects trailing non-digits, numbers that overflow and values past the last Unicode code
        // point, 0x10FFFF.
        if (ec == std::errc() && p == digits.data() + digits.size() && code < 0x110000) {
          base::AppendRune(text, static_cast<char32_t>(code));
          done = true;
        }
      }
      // A decoded reference jumps to its ';', which the loop's ++i then passes. Otherwise just the
      // '&' is copied and the rest follows as ordinary text, so "&bogus;" comes out as it went in.
      if (done) {
        i = semi;
      } else {
        text += raw[i];
      }
    }
    out.push_back(std::move(text));
    at = end + close.size();
  }
  return out;
}

}  // namespace publish

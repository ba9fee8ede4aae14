/*
 * Picks a proxy out of a proxy list, decides whether a bypass list exempts a host, and cuts the
 * host out of a URL. Both list readers walk their text through Entries, whose callback returns
 * true to stop early. Bypass entries and hosts are lower-cased before they reach Glob, which
 * compares exact characters.
 */
#include "update/system_proxy.h"

#include <cctype>
#include <string_view>

namespace update {
namespace {

std::string Lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// `pattern` with `*` for any run of characters.
bool Glob(std::string_view pattern, std::string_view text) {
  if (pattern.empty()) return text.empty();
  if (pattern[0] == '*') {
    // The star tries every tail, the empty one included, so "*" fits an empty text too.
    for (size_t i = 0; i <= text.size(); ++i)
      if (Glob(pattern.substr(1), text.substr(i))) return true;
    return false;
  }
  return !text.empty() && pattern[0] == text[0] && Glob(pattern.substr(1), text.substr(1));
}

// Calls `f` with each entry of a list split by ';' or blanks.
template <typename F>
void Entries(const std::string& list, F f) {
  std::string entry;
  // The added ';' ends the last entry, so it reaches `f` as well.
  for (char c : list + ";") {
    if (c == ';' || std::isspace(static_cast<unsigned char>(c))) {
      if (!entry.empty() && f(entry)) return;
      entry.clear();
    } else {
      entry += c;
    }
  }
}

}  // namespace

std::optional<std::string> PickProxy(const std::string& list, bool https) {
  std::optional<std::string> found, any;
  Entries(list, [&](const std::string& e) {
    size_t eq = e.find('=');
    if (eq == std::string::npos) {
      // Only a fallback: "a:1;https=b:2" gives b:2 for https and a:1 for http.
      if (!any) any = e;
      return false;
    }
    if (Lower(e.substr(0, eq)) != (https ? "https" : "http") || eq + 1 == e.size()) return false;
    found = e.substr(eq + 1);
    return true;
  });
  return found ? found : any;
}

bool ProxyBypassed(const std::string& list, const std::string& host) {
  const std::string h = Lower(host);
  bool hit = false;
  Entries(list, [&](const std::string& entry) {
    std::string e = Lower(entry);
    if (e == "<local>") {
      hit = h.find('.') == std::string::npos;
    } else {
      if (size_t scheme = e.find("://"); scheme != std::string::npos) e = e.substr(scheme + 3);
      hit = Glob(e, h);
    }
    return hit;
  });
  return hit;
}

std::string UrlHost(const std::string& url) {
  size_t start = url.find("://");
  start = start == std::string::npos ? 0 : start + 3;
  size_t end = url.find_first_of("/?#", start);
  std::string host = url.substr(start, end == std::string::npos ? end : end - start);
  // User info goes before the port is looked for: in "user:pw@host:80" the first colon belongs to
  // the user info.
  if (size_t at = host.rfind('@'); at != std::string::npos) host = host.substr(at + 1);
  if (!host.empty() && host[0] == '[') {
    host = host.substr(1, host.find(']') - 1);
  } else if (size_t colon = host.find(':'); colon != std::string::npos) {
    host.resize(colon);
  }
  return Lower(host);
}

}  // namespace update

#include <windows.h>
#include <winhttp.h>

#include "base/wide_path.h"
#include "update/system_proxy.h"

namespace update {
namespace {

// Frees what WinHTTP handed out with GlobalAlloc.
struct Owned {
  wchar_t* p = nullptr;
  ~Owned() {
    if (p) GlobalFree(p);
  }
  std::string text() const { return p ? base::Narrow(p) : std::string(); }
};

struct Session {
  HINTERNET h = nullptr;
  ~Session() {
    if (h) WinHttpCloseHandle(h);
  }
};

// What a PAC script (at `pacUrl`, or found by auto-detection when empty)
// says for `url`; nothing when WinHTTP can't evaluate it.
std::optional<std::string> FromScript(const std::string& url, const std::wstring& pacUrl,
                                      bool https) {
  Session s{WinHttpOpen(L"VantorraLauncher", WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                        WINHTTP_NO_PROXY_BYPASS, 0)};
  if (!s.h) return std::nullopt;
  WINHTTP_AUTOPROXY_OPTIONS opts{};
  if (pacUrl.empty()) {
    opts.dwFlags = WINHTTP_AUTOPROXY_AUTO_DETECT;
    opts.dwAutoDetectFlags = WINHTTP_AUTO_DETECT_TYPE_DHCP | WINHTTP_AUTO_DETECT_TYPE_DNS_A;
  } else {
    opts.dwFlags = WINHTTP_AUTOPROXY_CONFIG_URL;
    opts.lpszAutoConfigUrl = pacUrl.c_str();
  }
  opts.fAutoLogonIfChallenged = TRUE;
  WINHTTP_PROXY_INFO info{};
  const std::wstring wide = base::Widen(url);
  if (!WinHttpGetProxyForUrl(s.h, wide.c_str(), &opts, &info)) return std::nullopt;
  Owned proxy{info.lpszProxy}, bypass{info.lpszProxyBypass};
  if (info.dwAccessType != WINHTTP_ACCESS_TYPE_NAMED_PROXY || !proxy.p) return std::nullopt;
  if (ProxyBypassed(bypass.text(), UrlHost(url))) return std::nullopt;
  return PickProxy(proxy.text(), https);
}

}  // namespace

std::optional<std::string> SystemProxyFor(const std::string& url) {
  WINHTTP_CURRENT_USER_IE_PROXY_CONFIG ie{};
  if (!WinHttpGetIEProxyConfigForCurrentUser(&ie)) return std::nullopt;
  Owned pac{ie.lpszAutoConfigUrl}, proxy{ie.lpszProxy}, bypass{ie.lpszProxyBypass};
  const bool https = url.rfind("https:", 0) == 0;
  // A script first, as the system's own programs take it; a fixed proxy after.
  if (pac.p || ie.fAutoDetect) {
    if (auto p = FromScript(url, pac.p ? pac.p : L"", https)) return p;
  }
  if (!proxy.p || ProxyBypassed(bypass.text(), UrlHost(url))) return std::nullopt;
  return PickProxy(proxy.text(), https);
}

}  // namespace update

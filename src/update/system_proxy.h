// The user's own proxy setting of the system, for when no proxy variable is
// set: on Windows WinHTTP's view of the current user's Internet settings (a
// fixed proxy with its bypass list, or a PAC script, fetched from its URL or
// found by auto-detection, where WinHTTP can evaluate it). Other systems
// have none. Implemented in system_proxy_posix.cc and system_proxy_win32.cc;
// any thread.
#pragma once

#include <optional>
#include <string>

namespace update {

// The proxy ("host:port", or a URL) the system names for `url`, an http or
// https URL; nothing for a direct connection or without a setting.
std::optional<std::string> SystemProxyFor(const std::string& url);

// The parts of the Internet settings' texts, shared so every system tests
// them. From a proxy list ("http=a:1;https=b:2", or "a:1" for every scheme)
// the entry for the scheme (https or not); nothing when none fits.
std::optional<std::string> PickProxy(const std::string& list, bool https);
// Whether a bypass list (entries split by ';' or blanks, '*' for any run of
// characters, "<local>" for names without a dot) exempts `host`; letter
// case doesn't count.
bool ProxyBypassed(const std::string& list, const std::string& host);
// The host of an http(s) URL, lower case, without brackets or port.
std::string UrlHost(const std::string& url);

}  // namespace update

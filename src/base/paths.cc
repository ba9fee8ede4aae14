/*
 * Works on the text alone, with "/" as the only separator, and never asks the file system, so a
 * symbolic link before ".." is not followed. Dir returns a view into its argument, which must
 * outlive it; the other functions build new strings.
 */
#include "base/paths.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "base/sha256.h"

namespace base {

std::string_view Dir(std::string_view path) {
  size_t p = path.rfind('/');
  if (p == std::string_view::npos) return {};
  // The root is its own parent: "/a" gives "/", not an empty text.
  if (p == 0) return path.substr(0, 1);
  return path.substr(0, p);
}

std::string JoinPath(std::string_view a, std::string_view b) {
  if (a.empty()) return std::string(b);
  std::string out(a);
  if (out.back() != '/') out.push_back('/');
  out.append(b);
  return out;
}

std::string CleanPath(std::string_view path) {
  if (path.empty()) return ".";
  bool rooted = path.front() == '/';
  std::vector<std::string_view> parts;
  size_t i = 0;
  while (i <= path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    std::string_view el = path.substr(i, j - i);
    if (el.empty() || el == ".") {
    } else if (el == "..") {
      // A ".." removes the element before it, is kept at the start of a relative path and is
      // dropped at the root: "a/../../b" becomes "../b", "/../b" becomes "/b".
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(el);
      }
    } else {
      parts.push_back(el);
    }
    i = j + 1;
  }
  std::string out = rooted ? "/" : "";
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k) out.push_back('/');
    out.append(parts[k]);
  }
  if (out.empty()) out = ".";
  return out;
}

std::string SiblingName(std::string_view path, std::string_view suffix) {
  const size_t slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (name.size() + suffix.size() <= kMaxNameBytes) return std::string(path).append(suffix);
  constexpr size_t kTag = 1 + 16;  // "~" and the hash's digits
  // With the suffix ".tmp", 255 - 4 - 17 leaves 234 bytes of the name.
  size_t keep = kMaxNameBytes > suffix.size() + kTag ? kMaxNameBytes - suffix.size() - kTag : 0;
  keep = std::min(keep, name.size());
  // Never half a character: step back over UTF-8 continuation bytes.
  while (keep > 0 && keep < name.size() && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80)
    --keep;
  std::string out(path.substr(0, path.size() - name.size()));
  out.append(name.substr(0, keep)).append("~");
  // Hashes the whole name, so long names that share the kept prefix still differ.
  out.append(Sha256HexOf(name).substr(0, 16)).append(suffix);
  return out;
}

}  // namespace base

// Slash-separated paths as every module spells them, whatever the system:
// taken apart, joined, cleaned and given siblings. Text only, any thread;
// the system's own spelling is native_path.h's.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace base {

// The parent folder of a slash-separated path ("" for a bare name).
std::string_view Dir(std::string_view path);
// `a` and `b` joined with one slash; an empty `a` is the current folder, so
// the result is `b` alone.
std::string JoinPath(std::string_view a, std::string_view b);
// Lexically cleaned: repeated slashes, "." and ".." elements resolved.
std::string CleanPath(std::string_view path);

// The longest file name, in bytes, that every supported file system takes.
inline constexpr size_t kMaxNameBytes = 255;
// `path` with `suffix` added to its last element, for a file beside it (a
// temporary or a moved-aside name). Where that element would pass
// kMaxNameBytes, it is shortened instead: a prefix of the name, cut
// between characters, then "~" and 16 hex digits of the whole name's
// SHA-256, then `suffix`; so one folder still gives each name its own.
std::string SiblingName(std::string_view path, std::string_view suffix);

}  // namespace base

// Whole files for tests: read and write (making missing folders). A write
// that fails fails the running test; a read that fails yields "". Any thread.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace support {

// A path from UTF-8 text on every system: a path made from a narrow string
// is read in the ANSI code page on Windows.
std::filesystem::path Utf8Path(std::string_view utf8);

// The whole content of `path`, or "" when it can't be read. Text is UTF-8.
std::string ReadFile(const std::filesystem::path& path);
inline std::string ReadFile(const std::string& path) { return ReadFile(Utf8Path(path)); }
inline std::string ReadFile(const char* path) { return ReadFile(Utf8Path(path)); }

// Replaces `path` with `data`, making missing parent folders first.
void WriteFile(const std::filesystem::path& path, std::string_view data);
inline void WriteFile(const std::string& path, std::string_view data) {
  WriteFile(Utf8Path(path), data);
}
inline void WriteFile(const char* path, std::string_view data) { WriteFile(Utf8Path(path), data); }

// Whether something (a link: what it points to) is at `path`.
bool Exists(const std::filesystem::path& path);

// Whether the owner may run the file at `path`. Windows has no such bit.
bool IsExecutable(const std::filesystem::path& path);

}  // namespace support

// Whole files for tests: read and write (making missing folders). A write
// that fails fails the running test; a read that fails yields "". Any thread.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace support {

// The whole content of `path`, or "" when it can't be read.
std::string ReadFile(const std::filesystem::path& path);

// Replaces `path` with `data`, making missing parent folders first.
void WriteFile(const std::filesystem::path& path, std::string_view data);

}  // namespace support

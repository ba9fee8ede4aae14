// Whole files for tests: read, write (making missing folders) and list. A write
// that fails fails the running test; a read that fails yields "". Any thread.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace support {

// The whole content of `path`, or "" when it can't be read.
std::string ReadFile(const std::filesystem::path& path);

// Replaces `path` with `data`, making missing parent folders first.
void WriteFile(const std::filesystem::path& path, std::string_view data);

// The regular files and links under `root` as sorted '/'-separated relative
// paths; empty when `root` is missing.
std::vector<std::string> ListTree(const std::filesystem::path& root);

}  // namespace support

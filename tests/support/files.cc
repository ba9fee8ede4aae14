/*
 * File errors come back as "", false or a failed test, since the filesystem calls take an
 * error_code and streams don't throw by default.
 */
#include "support/files.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace support {

std::filesystem::path Utf8Path(std::string_view utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void WriteFile(const std::filesystem::path& path, std::string_view data) {
  std::error_code ec;
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), ec);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
  // Closing flushes the buffer, so a full disk shows in the check; a folder that couldn't be made
  // shows as a failed open.
  out.close();
  if (!out) ADD_FAILURE() << "can't write " << path;
}

bool Exists(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::exists(path, ec);
}

bool IsExecutable(const std::filesystem::path& path) {
  std::error_code ec;
  auto perms = std::filesystem::status(path, ec).permissions();
  // A missing file has perms::unknown, whose bits include owner_exec, so ec must be checked.
  return !ec && (perms & std::filesystem::perms::owner_exec) != std::filesystem::perms::none;
}

}  // namespace support

// A folder under /tmp for one test, removed with everything in it when the
// TempDir goes. Aborts the process if /tmp can't take a new folder.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace support {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // `rel` inside the folder, as text.
  std::string operator/(std::string_view rel) const { return (path_ / rel).string(); }

 private:
  std::filesystem::path path_;
};

}  // namespace support

// A folder in the system's temporary folder (/tmp, TMPDIR, or the user's
// temporary folder on Windows) for one test, removed with everything in it
// when the TempDir goes. Aborts the process if no new folder can be made.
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

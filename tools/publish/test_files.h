// Test support: temporary folders and files, deterministic content, and the
// development signing key. Any thread.
#pragma once

#include <cstdint>
#include <string>

namespace publish {

// A fresh folder under the system's temporary folder, removed with its content.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& rel) const { return path_ + "/" + rel; }

 private:
  std::string path_;
};

// Writes `content` to `path`, creating missing folders; a failure fails the test.
void WriteTestFile(const std::string& path, const std::string& content);
std::string ReadTestFile(const std::string& path);
// `n` pseudo-random bytes, the same for the same seed on every machine.
std::string RandomBytes(size_t n, uint64_t seed);
// Text-like, compressible bytes.
std::string TextBytes(size_t n, uint64_t seed);

// testdata/dev-key/dev-private.pem and its raw 32-byte public key.
std::string DevKeyPath();
std::string DevPublicKey();

}  // namespace publish

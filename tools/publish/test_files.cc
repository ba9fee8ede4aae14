/*
 * Gives tests a folder that cleans up after itself, file helpers that report a failed setup or
 * write as a test failure, and byte strings that depend only on a length and a seed.
 */
#include "tools/publish/test_files.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "base/base64.h"

namespace publish {

TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "publish-test-XXXXXX").string();
  char* made = mkdtemp(tmpl.data());
  if (!made) ADD_FAILURE() << "mkdtemp failed";
  path_ = tmpl;
}

// The error code overload is used so that a failed removal is ignored instead of thrown out of a
// destructor.
TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

void WriteTestFile(const std::string& path, const std::string& content) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << content;
  if (!f.good()) ADD_FAILURE() << "can't write " << path;
}

// A file that can't be opened reads as an empty string, with no test failure.
std::string ReadTestFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

std::string RandomBytes(size_t n, uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::string s(n, '\0');
  for (size_t i = 0; i < n; i += 8) {
    uint64_t v = rng();
    // Shifting takes the low byte first whatever the machine's byte order. For n = 10 the second
    // word fills only the last 2 bytes.
    for (size_t k = 0; k < 8 && i + k < n; ++k) s[i + k] = static_cast<char>(v >> (8 * k));
  }
  return s;
}

std::string TextBytes(size_t n, uint64_t seed) {
  static const char* const kWords[] = {"the ",      "harbor ", "wind ",  "lantern ", "of ",
                                       "Vantorra ", "stone ",  "sails ", "keep ",    "north ",
                                       "and ",      "quiet ",  "river ", "map\n",    "gold ",
                                       "tower ",    "road ",   "ember "};
  std::mt19937_64 rng(seed);
  std::string s;
  // The longest word has 9 characters, so the loop overshoots `n` by at most 8 and stays within
  // the reserve.
  s.reserve(n + 16);
  while (s.size() < n) s += kWords[rng() % std::size(kWords)];
  // Cuts the last word to give exactly `n` bytes.
  s.resize(n);
  return s;
}

std::string DevKeyPath() { return std::string(TESTDATA_DIR) + "/dev-key/dev-private.pem"; }

std::string DevPublicKey() { return *base::Base64Decode(DEV_PUBLIC_KEY); }

}  // namespace publish

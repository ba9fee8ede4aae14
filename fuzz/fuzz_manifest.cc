// Manifest decoding and validation of arbitrary bytes; reading the same text
// file by file, in pieces, must decide as decoding and validating it whole.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "manifest/manifest.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto m = manifest::DecodeManifest(text);
  const bool whole = m && m->Validate();
  size_t at = 0, files = 0;
  const size_t piece = size % 13 + 1;
  auto read = [&](char* buf, size_t n) -> base::Result<size_t> {
    size_t len = std::min({n, piece, size - at});
    std::memcpy(buf, data + at, len);
    at += len;
    return len;
  };
  auto s = manifest::ForEachFile(read, [&](manifest::File&) { ++files; }, [&] { files = 0; });
  if (s.has_value() != whole) std::abort();
  if (whole && files != m->Files.size()) std::abort();
  return 0;
}

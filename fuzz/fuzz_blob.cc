// DecodeBlob on arbitrary blobs; the first two bytes pick the claimed size so
// the output bound is exercised.
#include <cstdint>
#include <string>

#include "manifest/blob.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  int64_t claimed = 1 + (data[0] | data[1] << 8);
  std::string blob(reinterpret_cast<const char*>(data + 2), size - 2);
  auto r = manifest::DecodeBlob(std::move(blob), std::string(64, 'a'), claimed);
  if (r && static_cast<int64_t>(r->size()) != claimed) __builtin_trap();
  return 0;
}

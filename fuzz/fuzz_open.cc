// latest.json from an untrusted server: must never crash, whatever arrives.
#include <cstdint>
#include <string>

#include "manifest/latest.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string key(32, '\x01');
  (void)manifest::Open(std::string_view(reinterpret_cast<const char*>(data), size), key);
  return 0;
}

// Manifest decoding and validation of arbitrary bytes.
#include <cstdint>
#include <string>

#include "manifest/manifest.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto m = manifest::DecodeManifest(std::string_view(reinterpret_cast<const char*>(data), size));
  if (m) (void)m->Validate();
  return 0;
}

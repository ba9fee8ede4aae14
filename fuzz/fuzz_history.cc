// The publisher's readers of what a store hands back: a channel's release
// history, and the XML of an S3 answer. A history that reads must read back
// the same after it is written again.
#include <cstdint>
#include <string_view>

#include "tools/publish/history.h"
#include "tools/publish/s3_store.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  for (const char* tag : {"Key", "Contents"}) publish::XmlElements(text, tag);
  auto history = publish::ParseHistory(text);
  if (!history) return 0;
  auto again = publish::ParseHistory(publish::EncodeHistory(*history));
  if (!again || *again != *history) __builtin_trap();
  return 0;
}

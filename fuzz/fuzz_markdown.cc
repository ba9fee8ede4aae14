// The Markdown subset on arbitrary bytes: it never fails, and every block
// keeps the shape the notes panel relies on.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "hub/markdown.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

void CheckSpans(const std::vector<hub::mdSpan>& spans) {
  for (size_t i = 0; i < spans.size(); ++i) {
    Check(!spans[i].Text.empty());
    if (i > 0) Check(spans[i].Bold != spans[i - 1].Bold);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  for (const auto& b : hub::parseMarkdown(text)) {
    Check(!b.Spans.empty());
    CheckSpans(b.Spans);
    switch (b.Kind) {
      case hub::mdPara:
        Check(b.Level == 0 && b.Marker.empty());
        break;
      case hub::mdHeading:
        Check(b.Level >= 1 && b.Level <= 6 && b.Marker.empty());
        break;
      case hub::mdItem:
        Check(b.Level >= 0 && b.Level <= 3 && !b.Marker.empty());
        break;
      default:
        Check(false);
    }
  }
  CheckSpans(hub::inlineSpans(text));
  return 0;
}

#include "hub/versions.h"

#include <cstdint>

namespace hub {
namespace {

// One part of a version text: a number when it is a non-empty run of ASCII
// digits whose value fits in 64 bits (leading zeros allowed), else text.
struct Part {
  std::string_view text;
  bool is_number = false;
  uint64_t value = 0;
};

// Walks the parts of a version text in place, classifying each in the same
// pass, so a comparison costs no allocation however long the texts are.
class Parts {
 public:
  explicit Parts(std::string_view v) : rest_(v) {}

  // The next part, or false after the last one. An empty text still has one
  // (empty) part, and a trailing separator leaves an empty last part.
  bool Next(Part* p) {
    if (done_) return false;
    size_t i = 0;
    uint64_t n = 0;
    bool digits = true;
    for (; i < rest_.size(); ++i) {
      char c = rest_[i];
      if (c == '.' || c == '+' || c == '-') break;
      if (!digits) continue;
      unsigned d = static_cast<unsigned>(c) - '0';
      if (d > 9 || n > (UINT64_MAX - d) / 10) {
        digits = false;
        continue;
      }
      n = n * 10 + d;
    }
    *p = Part{rest_.substr(0, i), digits && i > 0, n};
    if (i == rest_.size()) {
      done_ = true;
    } else {
      rest_.remove_prefix(i + 1);
    }
    return true;
  }

 private:
  std::string_view rest_;
  bool done_ = false;
};

std::string_view StripV(std::string_view v) {
  if (!v.empty() && v.front() == 'v') v.remove_prefix(1);
  return v;
}

}  // namespace

int compareVersions(std::string_view a, std::string_view b) {
  Parts pa(StripV(a)), pb(StripV(b));
  Part x, y;
  for (;;) {
    bool hasX = pa.Next(&x);
    bool hasY = pb.Next(&y);
    if (!hasX && !hasY) return 0;
    if (!hasX) return y.is_number ? -1 : 1;
    if (!hasY) return x.is_number ? 1 : -1;
    if (x.is_number && y.is_number) {
      if (x.value != y.value) return x.value < y.value ? -1 : 1;
    } else if (x.is_number) {
      return 1;
    } else if (y.is_number) {
      return -1;
    } else if (int c = x.text.compare(y.text); c != 0) {
      return c < 0 ? -1 : 1;
    }
  }
}

}  // namespace hub

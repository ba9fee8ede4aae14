/*
 * Decodes the same settings text three times: once for the plain members, then for the download
 * rate as a number and as a text. Each decode skips members of the wrong type, so a rate of either
 * kind gets through without disturbing the other settings.
 */
#include "launcher/settings.h"

#include <cstdint>

#include "base/byte_count.h"

namespace launcher {
namespace {

// The rate is read as either kind: a member of the other kind is skipped.
struct RateNumber {
  int64_t MaxDownloadRate = -1;  // -1: not a number
};
struct RateText {
  std::string MaxDownloadRate;
};

}  // namespace
}  // namespace launcher

template <>
struct base::JsonFields<launcher::RateNumber> {
  static constexpr auto fields =
      std::make_tuple(base::JsonField("MaxDownloadRate", &launcher::RateNumber::MaxDownloadRate));
};
template <>
struct base::JsonFields<launcher::RateText> {
  static constexpr auto fields =
      std::make_tuple(base::JsonField("MaxDownloadRate", &launcher::RateText::MaxDownloadRate));
};

namespace launcher {

void OverlaySettingsFile(base::FileSystem& fs, const std::string& path, Settings& s) {
  auto data = fs.ReadFile(path);
  if (!data) return;
  (void)base::DecodeJsonLenient(*data, s);
  RateNumber number;
  RateText text;
  (void)base::DecodeJsonLenient(*data, number);
  (void)base::DecodeJsonLenient(*data, text);
  // Zero passes, so a file can lift a limit set earlier. A rate of -5 fails here just as the -1
  // default does.
  if (number.MaxDownloadRate >= 0) {
    s.MaxDownloadRate = number.MaxDownloadRate;
  } else if (auto n = base::ParseByteCount(text.MaxDownloadRate); n && *n <= INT64_MAX) {
    // The bound is checked ahead of the cast, so a count beyond the signed range is dropped and
    // can't turn negative.
    s.MaxDownloadRate = static_cast<int64_t>(*n);
  }
}

}  // namespace launcher

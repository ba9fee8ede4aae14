// The settings file launcher.json in the install root: "CDN", "Channel" and
// "DesktopEntry" (false: the Linux launcher adds no desktop entry),
// "MaxDownloadRate", names in any letter case. Read only.
#pragma once

#include <cstdint>
#include <string>

#include "base/fs.h"
#include "base/json.h"

namespace launcher {

struct Settings {
  std::string CDN;
  std::string Channel;
  bool DesktopEntry = true;
  // Bytes per second for all downloads together; 0: no limit. In the file a
  // number, or a text with a K or M suffix (powers of 1024): "512K", "5M".
  int64_t MaxDownloadRate = 0;
};

// Overlays what `path` holds onto `s`. A missing or unreadable file, bad JSON
// or a top-level value that is not an object change nothing; a member of the
// wrong type (or null), or a rate that isn't a byte count, leaves that
// setting alone.
void OverlaySettingsFile(base::FileSystem& fs, const std::string& path, Settings& s);

}  // namespace launcher

template <>
struct base::JsonFields<launcher::Settings> {
  static constexpr auto fields =
      std::make_tuple(base::JsonField("CDN", &launcher::Settings::CDN),
                      base::JsonField("Channel", &launcher::Settings::Channel),
                      base::JsonField("DesktopEntry", &launcher::Settings::DesktopEntry));
};

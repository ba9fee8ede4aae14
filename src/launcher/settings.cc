/*
 * Reads the settings file and decodes it over the values already in `s`.
 */
#include "launcher/settings.h"

namespace launcher {

void OverlaySettingsFile(base::FileSystem& fs, const std::string& path, Settings& s) {
  auto data = fs.ReadFile(path);
  if (!data) return;
  (void)base::DecodeJsonLenient(*data, s);
}

}  // namespace launcher

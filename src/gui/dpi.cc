/*
 * Turns 96-DPI lengths into device pixels with one rounding rule, which the window size and header
 * size share. loadHeader asks its source for the asset headerScale picked, and keeps the target
 * size even when no pixels come back.
 */
#include "gui/dpi.h"

#include <algorithm>
#include <cmath>

namespace gui {

int32_t px(double v, int dpi) { return static_cast<int32_t>(std::lround(v * dpi / 96.0)); }

int32_t strokeWidth(int dpi) {
  return std::max<int32_t>(1, static_cast<int32_t>(std::lround(dpi / 96.0)));
}

Size outerSize(int dpi, int clientH) { return {px(kClientWidth96, dpi), px(clientH, dpi)}; }

const FontRole* fontRole(std::string_view name) {
  for (const FontRole& r : kFontRoles) {
    if (r.name == name) return &r;
  }
  return nullptr;
}

HeaderChoice headerScale(int dpi) {
  HeaderChoice c{kHeaderScales.back(), px(kClientWidth96, dpi), px(150, dpi)};
  for (int scale : kHeaderScales) {
    // kHeaderScales must ascend for the first match to be the smallest. At 110 DPI c.w is 642: 560
    // is too narrow, 700 fits, so 125 wins.
    if (std::lround(scale * kClientWidth96 / 100.0) >= c.w) {
      c.scale = scale;
      break;
    }
  }
  return c;
}

Header loadHeader(int dpi, const HeaderSource& source) {
  HeaderChoice c = headerScale(dpi);
  Header h{{}, c.w, c.h};
  if (!source) return h;
  std::optional<Image> img = source(c.scale);
  if (img) h.pix = resample(*img, c.w, c.h);
  return h;
}

}  // namespace gui

// The hub window's text on Windows: GDI draws the twelve font roles from the
// three embedded UI fonts (registered with the process from memory), with
// DrawTextW straight into the back buffer's DIB section, and measures with
// GetTextExtentPoint32W in the same fonts. Characters the embedded faces
// lack come from the system's font fallback. A font that can't be
// registered or made leaves its role to whatever font the system maps the
// family to, or to the font drawn with last. Window thread only.
#pragma once

#include <windows.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "gui/host.h"
#include "platform/win32/surface.h"

namespace platform::win32 {

// `text` as UTF-16, cut before its first NUL; nothing when it isn't UTF-8.
std::optional<std::wstring> Utf16(std::string_view text);

class GdiTextRenderer : public gui::TextRenderer {
 public:
  // Registers the embedded fonts (once per process) and makes the roles at
  // 96 DPI. A canvas whose pixels are `surface`'s is drawn into through its
  // DC; any other canvas through a copy. `surface` must outlive this.
  explicit GdiTextRenderer(GdiSurface& surface);
  ~GdiTextRenderer() override;
  GdiTextRenderer(const GdiTextRenderer&) = delete;
  GdiTextRenderer& operator=(const GdiTextRenderer&) = delete;

  void SetDpi(int dpi) override;
  int32_t TextWidth(std::string_view role, std::string_view text) override;
  gui::Rect Draw(gui::Canvas& c, std::string_view text, std::string_view role, uint32_t rgb,
                 unsigned flags, gui::Rect r, const gui::Rect* clip) override;

  // The face name the system chose for the role's font ("" for an unknown
  // role), which tells whether the embedded family was found.
  std::wstring FaceName(std::string_view role);

 private:
  // Selects the role's font into `dc`; an unknown role or a missing font
  // keeps the one selected last.
  void select(HDC dc, std::string_view role);
  void deleteFonts();

  GdiSurface& surface_;
  GdiSurface scratch_;  // for canvases that aren't the surface's memory
  std::map<std::string, HFONT, std::less<>> fonts_;
};

}  // namespace platform::win32

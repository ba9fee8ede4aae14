// The hub window's text on Windows: GDI draws the twelve font roles from the
// three embedded UI fonts (registered with the process from memory), with
// DrawTextW straight into the back buffer's DIB section, and measures with
// GetTextExtentPoint32W in the same fonts. A text the embedded face cannot
// draw alone (characters it lacks, right-to-left or complex scripts) goes
// through Uniscribe instead: itemized (scripts and bidirectional levels),
// each cluster the face lacks drawn by an installed font that has it,
// shaped, placed and drawn run by run in visual order on the same baseline.
// A font that can't be registered or made leaves its role to whatever font
// the system maps the family to, or to the font drawn with last. Window
// thread only.
#pragma once

#include <usp10.h>
#include <windows.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

  gui::BidiParagraph Bidi(std::string_view paragraph) override;
  std::vector<size_t> ClusterStarts(std::string_view text) override;

  // The face name the system chose for the role's font ("" for an unknown
  // role), which tells whether the embedded family was found.
  std::wstring FaceName(std::string_view role);

 private:
  // One shaped run of one font, script and level.
  struct Run {
    HFONT font = nullptr;
    SCRIPT_ANALYSIS sa{};
    std::vector<WORD> glyphs;
    std::vector<int> advances;
    std::vector<GOFFSET> offsets;
    int width = 0;
  };
  // The runs of `w` in visual order, with the role's font selected into
  // `dc`; false when the role's font draws it alone as DrawTextW does.
  bool shape(HDC dc, std::string_view role, const std::wstring& text, bool rtl,
             std::vector<Run>& runs);
  // The font for one cluster at the role's size: the role's when it has
  // every character, else an installed one that has, else the role's.
  HFONT fontFor(HDC dc, HFONT roleFont, int height, std::wstring_view cluster);
  bool covers(HDC dc, HFONT font, std::wstring_view cluster);
  bool coversNow(HDC dc, HFONT font, const std::wstring& visible);
  SCRIPT_CACHE* cacheOf(HFONT font);
  const std::vector<std::wstring>& families(HDC dc);

  // Selects the role's font into `dc`; an unknown role or a missing font
  // keeps the one selected last.
  void select(HDC dc, std::string_view role);
  void deleteFonts();

  GdiSurface& surface_;
  GdiSurface scratch_;  // for canvases that aren't the surface's memory
  std::map<std::string, HFONT, std::less<>> fonts_;
  std::map<std::string, int, std::less<>> heights_;          // each role's character height
  std::map<std::pair<std::wstring, int>, HFONT> others_;     // installed fonts by family, height
  std::map<std::pair<int, std::wstring>, HFONT> byCluster_;  // by height and cluster
  std::map<HFONT, SCRIPT_CACHE> caches_;
  std::map<std::pair<HFONT, std::wstring>, bool> coverage_;  // whether a font has a cluster
  // Whether a family has a cluster, kept across DPI changes.
  std::map<std::pair<std::wstring, std::wstring>, bool> familyHas_;
  std::vector<std::wstring> families_;  // installed families, preferred first
};

}  // namespace platform::win32

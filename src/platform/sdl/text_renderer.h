// The hub window's text on Linux: FreeType draws the twelve font roles from
// the three embedded UI fonts, grayscale-antialiased, straight into the back
// buffer, and measures with the same faces, sizes and kerning that it draws
// with. A font that can't be loaded is replaced by one that can; with none
// (or without FreeType and HarfBuzz, loaded when the first renderer is
// made), text measures 0 and draws nothing. Window thread only.
//
// A text is cut into clusters (a character with its marks, an emoji
// sequence, a syllable), each drawn by one face: the role's when it has
// every character, else an installed font that has them, as fontconfig
// ranks them, at the same pixel size and on the same baseline. Runs of one
// face, one script and one bidirectional level are shaped by HarfBuzz and
// put in visual order (FriBidi's levels; without FriBidi all left to right).
// The embedded faces, which hold no layout tables, keep their hinted
// advances and 'kern' pairs. Colour fonts (emoji) serve only characters no
// outline font has, and emoji sequences; their bitmaps are scaled to the
// pixel size. A cluster no installed font has is drawn as one box; a mark
// no font has is left out. Control and format characters take no space and
// draw nothing. Without fontconfig there are no installed fonts to ask.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "gui/host.h"

namespace platform::sdl {

// The bytes of the three faces; each must outlive the renderer.
struct FontFiles {
  std::span<const uint8_t> regular;   // family "VT Launcher Text"
  std::span<const uint8_t> semibold;  // family "VT Launcher Semibold"
  std::span<const uint8_t> mono;      // family "VT Launcher Mono"
};

// The fonts built into the executable.
FontFiles EmbeddedFonts();

class FtTextRenderer : public gui::TextRenderer {
 public:
  // Starts at 96 DPI.
  explicit FtTextRenderer(const FontFiles& files);
  ~FtTextRenderer() override;
  FtTextRenderer(const FtTextRenderer&) = delete;
  FtTextRenderer& operator=(const FtTextRenderer&) = delete;

  void SetDpi(int dpi) override;
  int32_t TextWidth(std::string_view role, std::string_view text) override;
  gui::Rect Draw(gui::Canvas& c, std::string_view text, std::string_view role, uint32_t rgb,
                 unsigned flags, gui::Rect r, const gui::Rect* clip) override;

  gui::BidiParagraph Bidi(std::string_view paragraph) override;
  std::vector<size_t> ClusterStarts(std::string_view text) override;

  // Height of the role's line box (ascender plus descender) at the current
  // DPI, which vertical centring centres; 0 for an unknown role.
  int32_t LineHeight(std::string_view role);

 private:
  struct Glyph {
    int face = -1;  // that drew it
    uint32_t index = 0;
    int32_t advance = 0;  // 26.6 pixels
    int32_t left = 0, top = 0, w = 0, h = 0;
    std::vector<uint8_t> bits;  // w × h coverage
    std::vector<uint8_t> bgra;  // or w × h premultiplied colour pixels, from a colour font
  };
  // One face at one pixel size, with the glyphs of any face at that size as
  // they are first needed.
  struct Strike {
    int face = 0;
    int32_t height = 0;                                // character (em) height in pixels
    int32_t ascender = 0, descender = 0;               // pixels above and below the baseline
    std::map<std::pair<int, uint32_t>, Glyph> glyphs;  // by face and glyph index
  };
  struct Placed {
    const Glyph* g;
    int64_t x;         // 26.6 where it is drawn
    int32_t y;         // 26.6 above the baseline
    int64_t pen;       // 26.6 pen position before it
    int64_t advance;   // 26.6
    uint32_t cluster;  // byte offset of its cluster in the text
  };
  struct Faces;

  Strike* strikeOf(std::string_view role);
  const Glyph& glyph(Strike& s, int face, uint32_t index);
  // The face to draw a cluster with: the role's when it has every visible
  // character, else an installed one that has, else the role's (a box).
  int chooseFace(const Strike& s, std::span<const char32_t> cluster);
  // Shaped glyphs of `text` in visual order with their positions, in a
  // paragraph of that direction; returns the advance (26.6).
  int64_t layout(Strike& s, std::string_view text, bool rtl, std::vector<Placed>& out);
  int32_t kerning(const Strike& s, const Glyph* left, const Glyph& right) const;
  // A text laid out once: the window measures and draws the same words
  // frame after frame.
  struct Shaped {
    std::vector<Placed> glyphs;
    int64_t advance = 0;
  };
  const Shaped& shaped(Strike& s, std::string_view text, bool rtl);

  std::unique_ptr<Faces> faces_;
  int dpi_ = 96;
  std::map<std::pair<int, int32_t>, Strike> strikes_;  // by face and height
  std::map<std::string, Strike*, std::less<>> roles_;
  Strike* last_ = nullptr;
  std::vector<Placed> scratch_;
  std::unordered_map<std::string, Shaped> shaped_;  // by strike, direction and text
};

}  // namespace platform::sdl

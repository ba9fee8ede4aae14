#include "platform/sdl/text_renderer.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cmath>

#include "base/unicode.h"
#include "gui/dpi.h"
#include "platform/sdl/assets.h"

namespace platform::sdl {
namespace {

enum FaceId { kText = 0, kSemibold = 1, kMono = 2 };

FaceId FaceOf(std::string_view family) {
  if (family == gui::kFamilySemibold) return kSemibold;
  if (family == gui::kFamilyMono) return kMono;
  return kText;
}

constexpr char32_t kEllipsis = 0x2026;

int32_t Round26(int64_t v) { return int32_t((v + 32) >> 6); }

}  // namespace

FontFiles EmbeddedFonts() {
  return {EmbeddedAsset("assets/ui_regular.ttf"), EmbeddedAsset("assets/ui_semibold.ttf"),
          EmbeddedAsset("assets/ui_mono.ttf")};
}

struct FtTextRenderer::Faces {
  FT_Library lib = nullptr;
  FT_Face loaded[3] = {};
  FT_Face use[3] = {};    // the face each family draws with: its own, or a stand-in
  int32_t sized[3] = {};  // pixel height each loaded face is set to

  ~Faces() {
    for (FT_Face f : loaded) {
      if (f) FT_Done_Face(f);
    }
    if (lib) FT_Done_FreeType(lib);
  }
};

FtTextRenderer::FtTextRenderer(const FontFiles& files) : faces_(std::make_unique<Faces>()) {
  if (FT_Init_FreeType(&faces_->lib) != 0) {
    faces_->lib = nullptr;
  } else {
    std::span<const uint8_t> bytes[3] = {files.regular, files.semibold, files.mono};
    for (int i = 0; i < 3; ++i) {
      if (bytes[i].empty()) continue;
      FT_Face f = nullptr;
      if (FT_New_Memory_Face(faces_->lib, bytes[i].data(), FT_Long(bytes[i].size()), 0, &f) == 0) {
        if (FT_IS_SCALABLE(f)) {
          faces_->loaded[i] = f;
        } else {
          FT_Done_Face(f);
        }
      }
    }
  }
  // A missing family draws with another one, as a system maps an unknown
  // family name to some installed font.
  for (int i = 0; i < 3; ++i) {
    faces_->use[i] = faces_->loaded[i];
    for (int j = 0; !faces_->use[i] && j < 3; ++j) faces_->use[i] = faces_->loaded[j];
  }
  SetDpi(96);
}

FtTextRenderer::~FtTextRenderer() = default;

void FtTextRenderer::SetDpi(int dpi) {
  dpi_ = dpi > 0 ? dpi : 96;
  last_ = nullptr;
  roles_.clear();
  strikes_.clear();
  for (const gui::FontRole& role : gui::kFontRoles) {
    FT_Face f = faces_->use[FaceOf(role.family)];
    if (!f) continue;
    int face = int(std::find(std::begin(faces_->loaded), std::end(faces_->loaded), f) -
                   std::begin(faces_->loaded));
    int32_t h = std::max<int32_t>(1, int32_t(std::lround(role.size * dpi_ / 96.0)));
    auto [it, fresh] = strikes_.try_emplace({face, h});
    Strike& s = it->second;
    if (fresh) {
      s.face = face;
      s.height = h;
      // The line box as the system's text drawing sees it: ascender and
      // descender scaled to the em height, each rounded outwards.
      double scale = double(h) / f->units_per_EM;
      s.ascender = int32_t(std::ceil(f->ascender * scale - 1e-9));
      s.descender = int32_t(std::ceil(-f->descender * scale - 1e-9));
    }
    roles_.emplace(std::string(role.name), &s);
  }
}

FtTextRenderer::Strike* FtTextRenderer::strikeOf(std::string_view role) {
  auto it = roles_.find(role);
  if (it != roles_.end()) return it->second;
  return nullptr;
}

const FtTextRenderer::Glyph& FtTextRenderer::glyph(Strike& s, char32_t ch) {
  auto [it, fresh] = s.glyphs.try_emplace(ch);
  Glyph& g = it->second;
  if (!fresh) return g;
  FT_Face f = faces_->loaded[s.face];
  if (faces_->sized[s.face] != s.height) {
    FT_Set_Pixel_Sizes(f, 0, FT_UInt(s.height));  // em = character height
    faces_->sized[s.face] = s.height;
  }
  g.index = FT_Get_Char_Index(f, FT_ULong(ch));
  if (FT_Load_Glyph(f, g.index, FT_LOAD_TARGET_LIGHT) != 0) return g;
  g.advance = int32_t(f->glyph->advance.x);
  if (FT_Render_Glyph(f->glyph, FT_RENDER_MODE_NORMAL) != 0) return g;
  const FT_Bitmap& bm = f->glyph->bitmap;
  if (bm.pixel_mode != FT_PIXEL_MODE_GRAY) return g;
  g.left = f->glyph->bitmap_left;
  g.top = f->glyph->bitmap_top;
  g.w = int32_t(bm.width);
  g.h = int32_t(bm.rows);
  g.bits.resize(size_t(g.w) * size_t(g.h));
  for (int32_t y = 0; y < g.h; ++y) {
    const uint8_t* row = bm.buffer + (bm.pitch >= 0 ? y : y - g.h + 1) * bm.pitch;
    std::copy(row, row + g.w, g.bits.begin() + ptrdiff_t(y) * g.w);
  }
  return g;
}

int32_t FtTextRenderer::kerning(const Strike& s, uint32_t left, uint32_t right) const {
  FT_Face f = faces_->loaded[s.face];
  if (!left || !right || !FT_HAS_KERNING(f)) return 0;
  FT_Vector v{};
  if (FT_Get_Kerning(f, left, right, FT_KERNING_UNSCALED, &v) != 0 || v.x == 0) return 0;
  // Font units to 26.6 pixels at the strike's em height.
  return int32_t(std::lround(double(v.x) * s.height * 64 / f->units_per_EM));
}

int64_t FtTextRenderer::layout(Strike& s, std::string_view text, std::vector<Placed>& out) {
  out.clear();
  int64_t pen = 0;
  uint32_t prev = 0;
  while (!text.empty()) {
    auto [ch, n] = base::DecodeRune(text);
    text.remove_prefix(n);
    const Glyph& g = glyph(s, ch);
    pen += kerning(s, prev, g.index);
    out.push_back({&g, pen});
    pen += g.advance;
    prev = g.index;
  }
  return pen;
}

int32_t FtTextRenderer::TextWidth(std::string_view role, std::string_view text) {
  Strike* s = strikeOf(role);
  if (!s || text.empty() || text.find('\0') != std::string_view::npos) return 0;
  return Round26(layout(*s, text, scratch_));
}

int32_t FtTextRenderer::LineHeight(std::string_view role) {
  Strike* s = strikeOf(role);
  return s ? s->ascender + s->descender : 0;
}

gui::Rect FtTextRenderer::Draw(gui::Canvas& c, std::string_view text, std::string_view role,
                               uint32_t rgb, unsigned flags, gui::Rect r, const gui::Rect* clip) {
  Strike* s = strikeOf(role);
  if (s) {
    last_ = s;
  } else {
    s = last_ ? last_ : strikeOf(gui::kFontRoles[0].name);
  }
  // Such a text can't be handed to the system's text drawing at all.
  if (!s || text.empty() || text.find('\0') != std::string_view::npos || !c.pix) return r;

  std::vector<Placed>& glyphs = scratch_;
  int64_t width = layout(*s, text, glyphs);
  int64_t room = int64_t(r.r - r.l) * 64;
  if ((flags & gui::kTextEndEllipsis) && Round26(width) > r.r - r.l) {
    // Whole glyphs come off the end until what is left and "…" fit.
    const Glyph& dots = glyph(*s, kEllipsis);
    size_t keep = glyphs.size();
    int64_t end = 0;
    while (keep > 0) {
      const Glyph* last = glyphs[keep - 1].g;
      end = glyphs[keep - 1].x + last->advance + kerning(*s, last->index, dots.index);
      if (Round26(end + dots.advance) <= Round26(room)) break;
      --keep;
    }
    if (keep == 0) end = 0;
    glyphs.resize(keep);
    glyphs.push_back({&dots, end});
    width = end + dots.advance;
  }

  int32_t w = Round26(width);
  int32_t x0 = r.l;
  if (flags & gui::kTextRight) {
    x0 = r.r - w;
  } else if (flags & gui::kTextCenter) {
    x0 = r.l + ((r.r - r.l) - w) / 2;
  }
  int32_t line = s->ascender + s->descender;
  int32_t top = (flags & gui::kTextVCenter) ? r.t + ((r.b - r.t) - line) / 2 : r.t;
  int32_t baseline = top + s->ascender;

  gui::Rect box{0, 0, c.w, c.h};
  auto intersect = [&](const gui::Rect& o) {
    box = {std::max(box.l, o.l), std::max(box.t, o.t), std::min(box.r, o.r), std::min(box.b, o.b)};
  };
  if (!(flags & gui::kTextNoClip)) intersect(r);
  if (clip) intersect(*clip);
  if (box.l >= box.r || box.t >= box.b) return r;

  const int sr = int(rgb >> 16 & 0xFF), sg = int(rgb >> 8 & 0xFF), sb = int(rgb & 0xFF);
  for (const Placed& p : glyphs) {
    const Glyph& g = *p.g;
    int32_t gx = x0 + Round26(p.x) + g.left, gy = baseline - g.top;
    int32_t ya = std::max(gy, box.t), yb = std::min(gy + g.h, box.b);
    int32_t xa = std::max(gx, box.l), xb = std::min(gx + g.w, box.r);
    for (int32_t y = ya; y < yb; ++y) {
      const uint8_t* cov = g.bits.data() + size_t(y - gy) * size_t(g.w) + size_t(xa - gx);
      uint8_t* px = c.pix + (size_t(y) * size_t(c.w) + size_t(xa)) * 4;
      for (int32_t x = xa; x < xb; ++x, ++cov, px += 4) {
        int a = *cov;
        if (a == 0) continue;
        // d + (s − d) × a / 255, rounded; a = 255 stores the colour exactly.
        px[0] = uint8_t((sb * a + px[0] * (255 - a) + 127) / 255);
        px[1] = uint8_t((sg * a + px[1] * (255 - a) + 127) / 255);
        px[2] = uint8_t((sr * a + px[2] * (255 - a) + 127) / 255);
      }
    }
  }
  return r;
}

}  // namespace platform::sdl

#include "platform/sdl/text_renderer.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <array>
#include <cmath>

#include "base/unicode.h"
#include "gui/dpi.h"
#include "platform/sdl/assets.h"
#include "platform/sdl/char_class.h"
#include "platform/sdl/shared_library.h"

// What this file calls in FreeType and fontconfig; see shared_library.h.
// clang-format off
#define FREETYPE_FUNCTIONS(X)                                                                     \
  X(FT_Done_Face) X(FT_Done_FreeType) X(FT_Get_Char_Index) X(FT_Get_Kerning) X(FT_Init_FreeType) \
  X(FT_Load_Glyph) X(FT_New_Face) X(FT_New_Memory_Face) X(FT_Render_Glyph) X(FT_Select_Size)     \
  X(FT_Set_Pixel_Sizes)
#define FONTCONFIG_FUNCTIONS(X)                                                                \
  X(FcCharSetAddChar) X(FcCharSetCreate) X(FcCharSetDestroy) X(FcCharSetHasChar)               \
  X(FcConfigDestroy) X(FcConfigSubstitute) X(FcDefaultSubstitute) X(FcFontSetDestroy)          \
  X(FcFontSort) X(FcInitLoadConfigAndFonts) X(FcPatternAddCharSet) X(FcPatternAddString)       \
  X(FcPatternCreate) X(FcPatternDestroy) X(FcPatternGetBool) X(FcPatternGetCharSet)            \
  X(FcPatternGetInteger) X(FcPatternGetString)
// clang-format on

namespace platform::sdl {
namespace {

FREETYPE_FUNCTIONS(PLATFORM_SDL_FUNCTION)
FONTCONFIG_FUNCTIONS(PLATFORM_SDL_FUNCTION)

// Plain, not scoped: the value indexes `use` below.
enum FaceId : int { kText = 0, kSemibold = 1, kMono = 2 };

FaceId FaceOf(std::string_view family) {
  if (family == gui::kFamilySemibold) return kSemibold;
  if (family == gui::kFamilyMono) return kMono;
  return kText;
}

constexpr char32_t kEllipsis = 0x2026;

int32_t Round26(int64_t v) { return int32_t((v + 32) >> 6); }

// Fills `g` from a colour font's bitmap, scaled from its strike to an em of
// `height` pixels by averaging the source pixels each target pixel covers.
template <typename Glyph>
void colourGlyph(FT_Face f, int32_t height, Glyph& g) {
  if (FT_Load_Glyph(f, g.index, FT_LOAD_COLOR) != 0) return;
  const FT_Bitmap& bm = f->glyph->bitmap;
  const int ppem = f->size ? f->size->metrics.y_ppem : 0;
  if (bm.pixel_mode != FT_PIXEL_MODE_BGRA || ppem <= 0 || bm.width == 0 || bm.rows == 0) return;
  const double k = double(height) / ppem;
  g.advance = int32_t(std::lround(f->glyph->advance.x * k));
  g.left = int32_t(std::lround(f->glyph->bitmap_left * k));
  g.top = int32_t(std::lround(f->glyph->bitmap_top * k));
  const int32_t sw = int32_t(bm.width), sh = int32_t(bm.rows);
  g.w = std::max<int32_t>(1, int32_t(std::lround(sw * k)));
  g.h = std::max<int32_t>(1, int32_t(std::lround(sh * k)));
  g.bgra.assign(size_t(g.w) * size_t(g.h) * 4, 0);
  for (int32_t y = 0; y < g.h; ++y) {
    const int32_t y0 = int32_t(int64_t(y) * sh / g.h),
                  y1 = std::max(y0 + 1, int32_t(int64_t(y + 1) * sh / g.h));
    for (int32_t x = 0; x < g.w; ++x) {
      const int32_t x0 = int32_t(int64_t(x) * sw / g.w),
                    x1 = std::max(x0 + 1, int32_t(int64_t(x + 1) * sw / g.w));
      uint32_t sum[4] = {};
      for (int32_t sy = y0; sy < y1; ++sy) {
        const uint8_t* row = bm.buffer + ptrdiff_t(bm.pitch >= 0 ? sy : sy - sh + 1) * bm.pitch;
        for (int32_t sx = x0; sx < x1; ++sx) {
          for (int c = 0; c < 4; ++c) sum[c] += row[sx * 4 + c];
        }
      }
      const uint32_t n = uint32_t((y1 - y0) * (x1 - x0));
      uint8_t* out = &g.bgra[(size_t(y) * size_t(g.w) + size_t(x)) * 4];
      for (int c = 0; c < 4; ++c) out[c] = uint8_t((sum[c] + n / 2) / n);
    }
  }
}

}  // namespace

PLATFORM_SDL_LIBRARY(LoadFreeType, "libfreetype.so.6", FREETYPE_FUNCTIONS)

PLATFORM_SDL_LIBRARY(LoadFontconfig, "libfontconfig.so.1", FONTCONFIG_FUNCTIONS)

FontFiles EmbeddedFonts() {
  return {EmbeddedAsset("assets/ui_regular.ttf"), EmbeddedAsset("assets/ui_semibold.ttf"),
          EmbeddedAsset("assets/ui_mono.ttf")};
}

struct FtTextRenderer::Faces {
  FT_Library lib = nullptr;
  // By face id: the three embedded faces (null when they don't load), then
  // installed fonts as characters need them.
  std::vector<FT_Face> all = std::vector<FT_Face>(3, nullptr);
  std::vector<int32_t> sized = std::vector<int32_t>(3, 0);  // pixel height each is set to
  int use[3] = {-1, -1, -1};  // the face each family draws with: its own, or a stand-in
  FcConfig* fc = nullptr;
  bool fcTried = false;
  std::map<std::pair<std::string, int>, int> byFile;  // installed face ids by file and index
  std::unordered_map<char32_t, int> byChar;           // the installed face for a character, or -1

  ~Faces() {
    for (FT_Face f : all) {
      if (f) FT_Done_Face(f);
    }
    if (lib) FT_Done_FreeType(lib);
    if (fc) FcConfigDestroy(fc);
  }

  static bool colour(FT_Face f) { return !FT_IS_SCALABLE(f); }

  void size(int face, int32_t height) {
    if (sized[size_t(face)] == height) return;
    FT_Face f = all[size_t(face)];
    if (colour(f)) {
      // The smallest strike at least as large, else the largest: scaled down
      // from there.
      int best = 0;
      for (int i = 0; i < f->num_fixed_sizes; ++i) {
        const int32_t have = f->available_sizes[i].y_ppem >> 6,
                      chosen = f->available_sizes[best].y_ppem >> 6;
        if ((chosen < height && have > chosen) || (have >= height && have < chosen)) best = i;
      }
      FT_Select_Size(f, best);
    } else {
      FT_Set_Pixel_Sizes(f, 0, FT_UInt(height));  // em = character height
    }
    sized[size_t(face)] = height;
  }

  int open(const char* file, int index) {
    auto [it, fresh] = byFile.try_emplace({file, index}, -1);
    if (!fresh) return it->second;
    FT_Face f = nullptr;
    if (FT_New_Face(lib, file, index, &f) != 0) return -1;
    if (!FT_IS_SCALABLE(f) && !(FT_HAS_COLOR(f) && f->num_fixed_sizes > 0)) {
      FT_Done_Face(f);
      return -1;
    }
    all.push_back(f);
    sized.push_back(0);
    return it->second = int(all.size() - 1);
  }

  // The installed face fontconfig ranks first for `ch`, or -1. Asked once
  // per character.
  int fallback(char32_t ch) {
    if (auto it = byChar.find(ch); it != byChar.end()) return it->second;
    int found = -1;
    if (!fcTried) {
      fcTried = true;
      if (LoadFontconfig()) fc = FcInitLoadConfigAndFonts();
    }
    if (fc && lib) {
      FcPattern* want = FcPatternCreate();
      FcCharSet* cs = FcCharSetCreate();
      FcCharSetAddChar(cs, FcChar32(ch));
      FcPatternAddCharSet(want, FC_CHARSET, cs);
      FcCharSetDestroy(cs);
      // The UI faces are sans-serif; so should the stand-ins be.
      FcPatternAddString(want, FC_FAMILY, reinterpret_cast<const FcChar8*>("sans-serif"));
      FcConfigSubstitute(fc, want, FcMatchPattern);
      FcDefaultSubstitute(want);
      FcResult result;
      FcFontSet* set = FcFontSort(fc, want, FcFalse, nullptr, &result);
      // Outline fonts first; colour fonts hold bitmaps at fixed sizes, which
      // scale less well, and are used only when no outline font has it.
      for (bool colourOk : {false, true}) {
        for (int i = 0; set && i < set->nfont && found < 0; ++i) {
          FcPattern* font = set->fonts[i];
          FcCharSet* has = nullptr;
          FcBool flag = FcFalse;
          FcChar8* file = nullptr;
          int index = 0;
          if (FcPatternGetCharSet(font, FC_CHARSET, 0, &has) != FcResultMatch ||
              !FcCharSetHasChar(has, FcChar32(ch)))
            continue;
          const bool isColour = FcPatternGetBool(font, FC_COLOR, 0, &flag) == FcResultMatch && flag;
          if (isColour != colourOk) continue;
          if (!isColour && FcPatternGetBool(font, FC_SCALABLE, 0, &flag) == FcResultMatch && !flag)
            continue;
          if (FcPatternGetString(font, FC_FILE, 0, &file) != FcResultMatch) continue;
          FcPatternGetInteger(font, FC_INDEX, 0, &index);
          int id = open(reinterpret_cast<const char*>(file), index);
          if (id >= 0 && FT_Get_Char_Index(all[size_t(id)], FT_ULong(ch)) != 0) found = id;
        }
      }
      if (set) FcFontSetDestroy(set);
      FcPatternDestroy(want);
    }
    byChar.emplace(ch, found);
    return found;
  }
};

FtTextRenderer::FtTextRenderer(const FontFiles& files) : faces_(std::make_unique<Faces>()) {
  // A window has loaded it already; a renderer made without one and without
  // FreeType has no fonts, as when none of them loads.
  if (!LoadFreeType() || FT_Init_FreeType(&faces_->lib) != 0) {
    faces_->lib = nullptr;
  } else {
    std::span<const uint8_t> bytes[3] = {files.regular, files.semibold, files.mono};
    for (int i = 0; i < 3; ++i) {
      if (bytes[i].empty()) continue;
      FT_Face f = nullptr;
      if (FT_New_Memory_Face(faces_->lib, bytes[i].data(), FT_Long(bytes[i].size()), 0, &f) == 0) {
        if (FT_IS_SCALABLE(f)) {
          faces_->all[size_t(i)] = f;
        } else {
          FT_Done_Face(f);
        }
      }
    }
  }
  // A missing family draws with another one, as a system maps an unknown
  // family name to some installed font.
  for (int i = 0; i < 3; ++i) {
    for (int j : {i, 0, 1, 2}) {
      if (faces_->all[size_t(j)]) {
        faces_->use[i] = j;
        break;
      }
    }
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
    int face = faces_->use[FaceOf(role.family)];
    if (face < 0) continue;
    FT_Face f = faces_->all[size_t(face)];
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
  if (!fresh || IsInvisible(ch)) return g;
  const bool mark = IsNonspacingMark(ch);
  int face = s.face;
  uint32_t index = FT_Get_Char_Index(faces_->all[size_t(face)], FT_ULong(ch));
  if (index == 0) {
    if (int other = faces_->fallback(ch); other >= 0) {
      face = other;
      index = FT_Get_Char_Index(faces_->all[size_t(face)], FT_ULong(ch));
    } else if (mark) {
      return g;  // an accent no font has is left out, not boxed
    }
  }
  g.face = face;
  g.index = index;
  FT_Face f = faces_->all[size_t(face)];
  faces_->size(face, s.height);
  if (Faces::colour(f)) {
    colourGlyph(f, s.height, g);
    return g;
  }
  if (FT_Load_Glyph(f, g.index, FT_LOAD_TARGET_LIGHT) != 0) return g;
  // Without shaping a mark's outline, drawn where the pen stands, lands
  // over the character before it.
  g.advance = mark ? 0 : int32_t(f->glyph->advance.x);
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

int32_t FtTextRenderer::kerning(const Strike& s, const Glyph* left, const Glyph& right) const {
  // Pairs are kerned only within the role's own face.
  if (!left || left->face != s.face || right.face != s.face || !left->index || !right.index)
    return 0;
  FT_Face f = faces_->all[size_t(s.face)];
  if (!FT_HAS_KERNING(f)) return 0;
  FT_Vector v{};
  if (FT_Get_Kerning(f, left->index, right.index, FT_KERNING_UNSCALED, &v) != 0 || v.x == 0)
    return 0;
  // Font units to 26.6 pixels at the strike's em height.
  return int32_t(std::lround(double(v.x) * s.height * 64 / f->units_per_EM));
}

int64_t FtTextRenderer::layout(Strike& s, std::string_view text, std::vector<Placed>& out) {
  out.clear();
  int64_t pen = 0;
  const Glyph* prev = nullptr;
  while (!text.empty()) {
    auto [ch, n] = base::DecodeRune(text);
    text.remove_prefix(n);
    const Glyph& g = glyph(s, ch);
    pen += kerning(s, prev, g);
    out.push_back({&g, pen});
    pen += g.advance;
    prev = &g;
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
      end = glyphs[keep - 1].x + last->advance + kerning(*s, last, dots);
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
    if (!g.bgra.empty()) {
      // Premultiplied: d × (255 − a) / 255 + s.
      for (int32_t y = ya; y < yb; ++y) {
        const uint8_t* src = g.bgra.data() + (size_t(y - gy) * size_t(g.w) + size_t(xa - gx)) * 4;
        uint8_t* px = c.pix + (size_t(y) * size_t(c.w) + size_t(xa)) * 4;
        for (int32_t x = xa; x < xb; ++x, src += 4, px += 4) {
          const int a = src[3];
          if (a == 0) continue;
          for (int k = 0; k < 3; ++k)
            px[k] = uint8_t(std::min(255, (px[k] * (255 - a) + 127) / 255 + src[k]));
        }
      }
      continue;
    }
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

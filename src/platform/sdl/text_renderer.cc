#include "platform/sdl/text_renderer.h"

#include <fontconfig/fontconfig.h>
#include <fribidi.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include <hb-ft.h>
#include <hb.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>

#include "base/unicode.h"
#include "gui/bidi.h"
#include "gui/dpi.h"
#include "platform/assets.h"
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
#define HARFBUZZ_FUNCTIONS(X)                                                                  \
  X(hb_buffer_add_utf8) X(hb_buffer_clear_contents) X(hb_buffer_create) X(hb_buffer_destroy)   \
  X(hb_buffer_get_glyph_infos) X(hb_buffer_get_glyph_positions) X(hb_buffer_set_direction)     \
  X(hb_buffer_set_flags) X(hb_buffer_set_script) X(hb_font_destroy) X(hb_ft_font_changed)      \
  X(hb_ft_font_create_referenced) X(hb_ft_font_set_load_flags) X(hb_shape)                     \
  X(hb_unicode_funcs_get_default) X(hb_unicode_script)
#define FRIBIDI_FUNCTIONS(X) \
  X(fribidi_get_bidi_types) X(fribidi_get_bracket_types) X(fribidi_get_par_embedding_levels_ex)
// clang-format on

namespace platform::sdl {
namespace {

FREETYPE_FUNCTIONS(PLATFORM_SDL_FUNCTION)
FONTCONFIG_FUNCTIONS(PLATFORM_SDL_FUNCTION)
HARFBUZZ_FUNCTIONS(PLATFORM_SDL_FUNCTION)
FRIBIDI_FUNCTIONS(PLATFORM_SDL_FUNCTION)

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

PLATFORM_SDL_LIBRARY(LoadHarfBuzz, "libharfbuzz.so.0", HARFBUZZ_FUNCTIONS)

PLATFORM_SDL_LIBRARY(LoadFriBidi, "libfribidi.so.0", FRIBIDI_FUNCTIONS)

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
  // The installed face for a character, or -1, by character and whether a
  // colour face comes first.
  std::unordered_map<uint64_t, int> byChar;
  std::vector<hb_font_t*> shapers;  // by face id, made as first needed
  hb_buffer_t* buffer = nullptr;    // reused by every shaping

  ~Faces() {
    if (buffer) hb_buffer_destroy(buffer);
    for (hb_font_t* h : shapers) {
      if (h) hb_font_destroy(h);
    }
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
    if (size_t(face) < shapers.size() && shapers[size_t(face)])
      hb_ft_font_changed(shapers[size_t(face)]);
  }

  // HarfBuzz's view of a face, at the size last set.
  hb_font_t* shaper(int face) {
    if (shapers.size() < all.size()) shapers.resize(all.size(), nullptr);
    hb_font_t*& h = shapers[size_t(face)];
    if (!h) {
      h = hb_ft_font_create_referenced(all[size_t(face)]);
      // Advances as the glyphs are drawn.
      hb_ft_font_set_load_flags(h,
                                colour(all[size_t(face)]) ? FT_LOAD_COLOR : FT_LOAD_TARGET_LIGHT);
    }
    return h;
  }

  bool has(int face, std::span<const char32_t> chars) {
    for (char32_t ch : chars) {
      if (FT_Get_Char_Index(all[size_t(face)], FT_ULong(ch)) == 0) return false;
    }
    return true;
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

  // The installed face fontconfig ranks first for `ch`, or -1; outline faces
  // before colour ones unless `colourFirst`. Asked once per character.
  int fallback(char32_t ch, bool colourFirst = false) {
    const uint64_t key = uint64_t(ch) << 1 | (colourFirst ? 1 : 0);
    if (auto it = byChar.find(key); it != byChar.end()) return it->second;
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
      // scale less well, and are used only when no outline font has it, or
      // for emoji sequences, which only they draw as one picture.
      for (bool colourOk : {colourFirst, !colourFirst}) {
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
    byChar.emplace(key, found);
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
  shaped_.clear();  // its glyphs are the strikes'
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

namespace {

bool IsVariationSelector(char32_t ch) {
  return (ch >= 0xFE00 && ch <= 0xFE0F) || (ch >= 0xE0100 && ch <= 0xE01EF);
}

// What makes a cluster an emoji sequence, drawn as one picture only by a
// colour font: a joiner, the emoji presentation selector, a skin tone, a flag.
bool IsEmojiSequencePart(char32_t ch) {
  return ch == 0x200D || ch == 0xFE0F || (ch >= 0x1F3FB && ch <= 0x1F3FF) ||
         (ch >= 0x1F1E6 && ch <= 0x1F1FF);
}

// The characters of a text and the byte each starts at.
struct Decoded {
  std::vector<char32_t> chars;
  std::vector<uint32_t> at;
};

Decoded Decode(std::string_view text) {
  Decoded d;
  for (size_t i = 0; i < text.size();) {
    auto [ch, n] = base::DecodeRune(text.substr(i));
    d.chars.push_back(ch);
    d.at.push_back(uint32_t(i));
    i += std::max<size_t>(n, 1);
  }
  return d;
}

// The embedding level of every character; the paragraph's direction is
// `rtl`, or its first strong character's when not given. Returns the
// paragraph's level. Without FriBidi everything is at the paragraph's.
uint8_t Levels(const std::vector<char32_t>& chars, std::optional<bool> rtl,
               std::vector<uint8_t>& out) {
  out.assign(chars.size(), rtl.value_or(false) ? 1 : 0);
  if (chars.empty() || !LoadFriBidi()) return rtl.value_or(false) ? 1 : 0;
  const auto len = FriBidiStrIndex(chars.size());
  std::vector<FriBidiCharType> types(chars.size());
  std::vector<FriBidiBracketType> brackets(chars.size());
  std::vector<FriBidiLevel> levels(chars.size());
  static_assert(sizeof(FriBidiChar) == sizeof(char32_t));
  const auto* str = reinterpret_cast<const FriBidiChar*>(chars.data());
  fribidi_get_bidi_types(str, len, types.data());
  fribidi_get_bracket_types(str, len, types.data(), brackets.data());
  FriBidiParType dir = !rtl ? FRIBIDI_PAR_ON : *rtl ? FRIBIDI_PAR_RTL : FRIBIDI_PAR_LTR;
  if (fribidi_get_par_embedding_levels_ex(types.data(), brackets.data(), len, &dir,
                                          levels.data()) == 0)
    return rtl.value_or(false) ? 1 : 0;
  for (size_t i = 0; i < chars.size(); ++i) out[i] = uint8_t(levels[i]);
  return FRIBIDI_IS_RTL(dir) ? 1 : 0;
}

}  // namespace

const FtTextRenderer::Glyph& FtTextRenderer::glyph(Strike& s, int face, uint32_t index) {
  auto [it, fresh] = s.glyphs.try_emplace({face, index});
  Glyph& g = it->second;
  if (!fresh) return g;
  g.face = face;
  g.index = index;
  FT_Face f = faces_->all[size_t(face)];
  faces_->size(face, s.height);
  if (Faces::colour(f)) {
    colourGlyph(f, s.height, g);
    return g;
  }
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

int FtTextRenderer::chooseFace(const Strike& s, std::span<const char32_t> cluster) {
  std::vector<char32_t> needs;
  bool sequence = false;
  for (char32_t ch : cluster) {
    sequence = sequence || IsEmojiSequencePart(ch);
    if (!IsInvisible(ch) && !IsVariationSelector(ch)) needs.push_back(ch);
  }
  if (needs.empty() || (!sequence && faces_->has(s.face, needs))) return s.face;
  // A face found for one of the characters that has them all; else the
  // role's when it has the character itself, leaving out the marks it
  // lacks; else one that has the character. A character no face has is the
  // role's box, once for its whole cluster.
  const std::span<const char32_t> base = std::span(needs).first(1);
  int best = -1;
  for (char32_t ch : needs) {
    const int f = faces_->fallback(ch, sequence);
    if (f < 0) continue;
    if (faces_->has(f, needs)) return f;
    if (best < 0 && faces_->has(f, base)) best = f;
  }
  if (best < 0 || faces_->has(s.face, base)) return s.face;
  return best;
}

int64_t FtTextRenderer::layout(Strike& s, std::string_view text, bool rtl,
                               std::vector<Placed>& out) {
  out.clear();
  if (text.empty() || !LoadHarfBuzz()) return 0;
  const Decoded d = Decode(text);
  const size_t n = d.chars.size();
  std::vector<uint8_t> levels;
  Levels(d.chars, rtl, levels);

  // One face per cluster, so that a character and its marks are drawn by
  // one font.
  std::vector<int> faceOf(n, s.face);
  const std::vector<size_t> starts = ClusterStarts(text);
  for (size_t k = 0, i = 0; k < starts.size(); ++k) {
    const size_t end = k + 1 < starts.size() ? starts[k + 1] : text.size();
    const size_t first = i;
    while (i < n && d.at[i] < end) ++i;
    const int face = chooseFace(s, std::span(d.chars).subspan(first, i - first));
    std::fill(faceOf.begin() + ptrdiff_t(first), faceOf.begin() + ptrdiff_t(i), face);
  }
  // Characters of no script of their own (blanks, digits, marks) belong to
  // the script before them, or after them at the start.
  hb_unicode_funcs_t* unicode = hb_unicode_funcs_get_default();
  std::vector<hb_script_t> script(n, HB_SCRIPT_INVALID);
  hb_script_t last = HB_SCRIPT_INVALID;
  for (size_t i = 0; i < n; ++i) {
    hb_script_t sc = hb_unicode_script(unicode, hb_codepoint_t(d.chars[i]));
    if (sc == HB_SCRIPT_COMMON || sc == HB_SCRIPT_INHERITED || sc == HB_SCRIPT_UNKNOWN) {
      sc = last;
    } else {
      last = sc;
    }
    script[i] = sc;
  }
  const auto known = std::find_if(script.begin(), script.end(),
                                  [](hb_script_t sc) { return sc != HB_SCRIPT_INVALID; });
  const hb_script_t lead = known != script.end() ? *known : HB_SCRIPT_COMMON;
  for (size_t i = 0; i < n && script[i] == HB_SCRIPT_INVALID; ++i) script[i] = lead;

  // Runs of one face, level and script. The embedded faces hold no layout
  // tables, so their runs need no script of their own.
  struct Run {
    size_t from, to;
    std::vector<Placed> glyphs;
    int64_t advance = 0;
  };
  std::vector<Run> runs;
  for (size_t i = 0; i < n; ++i) {
    const bool embedded = faceOf[i] < 3;
    if (i == 0 || faceOf[i] != faceOf[i - 1] || levels[i] != levels[i - 1] ||
        (!embedded && script[i] != script[i - 1])) {
      runs.push_back({i, i + 1, {}, 0});
    } else {
      runs.back().to = i + 1;
    }
  }

  if (!faces_->buffer) faces_->buffer = hb_buffer_create();
  hb_buffer_t* buf = faces_->buffer;
  // Their kerning is the 'kern' table's, applied as it always was.
  static const hb_feature_t kNoKern = {HB_TAG('k', 'e', 'r', 'n'), 0, HB_FEATURE_GLOBAL_START,
                                       HB_FEATURE_GLOBAL_END};
  std::vector<uint8_t> runLevels;
  for (Run& run : runs) {
    const int face = faceOf[run.from];
    const bool embedded = face < 3;
    FT_Face f = faces_->all[size_t(face)];
    const uint32_t from = d.at[run.from];
    const uint32_t to = run.to < n ? d.at[run.to] : uint32_t(text.size());
    runLevels.push_back(levels[run.from]);
    faces_->size(face, s.height);
    hb_buffer_clear_contents(buf);
    hb_buffer_add_utf8(buf, text.data(), int(text.size()), from, int(to - from));
    hb_buffer_set_direction(buf, levels[run.from] & 1 ? HB_DIRECTION_RTL : HB_DIRECTION_LTR);
    hb_buffer_set_script(buf, script[run.from]);
    // Joiners and the like do their work in shaping and then take no glyph.
    hb_buffer_set_flags(buf, hb_buffer_flags_t(HB_BUFFER_FLAG_REMOVE_DEFAULT_IGNORABLES |
                                               (run.from == 0 ? HB_BUFFER_FLAG_BOT : 0) |
                                               (run.to == n ? HB_BUFFER_FLAG_EOT : 0)));
    hb_shape(faces_->shaper(face), buf, embedded ? &kNoKern : nullptr, embedded ? 1 : 0);
    unsigned count = 0;
    const hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buf, &count);
    const hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(buf, nullptr);
    // A colour face is shaped at its strike's size, drawn at the role's.
    const bool isColour = Faces::colour(f);
    const double k = isColour && f->size && f->size->metrics.y_ppem
                         ? double(s.height) / f->size->metrics.y_ppem
                         : 1.0;
    // Glyphs go by the text's clusters, which may be wider than the
    // shaper's: the start of the one a glyph's characters begin in.
    auto clusterOf = [&](unsigned g) {
      return uint32_t(*std::prev(std::upper_bound(starts.begin(), starts.end(), info[g].cluster)));
    };
    int64_t pen = 0;
    const Glyph* prev = nullptr;
    for (unsigned g = 0; g < count;) {
      const uint32_t cluster = clusterOf(g);
      unsigned h = g;
      bool real = false;
      for (; h < count && clusterOf(h) == cluster; ++h) real = real || info[h].codepoint != 0;
      const auto next = std::upper_bound(starts.begin(), starts.end(), cluster);
      const uint32_t end = next != starts.end() ? uint32_t(*next) : to;
      bool invisible = true;
      for (uint32_t b = cluster; b < end && invisible;) {
        auto [ch, len] = base::DecodeRune(text.substr(b));
        invisible = IsInvisible(ch);
        b += uint32_t(std::max<size_t>(len, 1));
      }
      if (invisible) {
        prev = nullptr;  // no kerning across what isn't there
        g = h;
        continue;
      }
      // A cluster no font has is one box; a mark no font has is left out.
      bool boxed = false;
      for (; g < h; ++g) {
        if (real ? info[g].codepoint == 0 : boxed) continue;
        boxed = true;
        const Glyph& gl = glyph(s, face, info[g].codepoint);
        int64_t adv = pos[g].x_advance;
        if (embedded) {
          pen += kerning(s, prev, gl);
          adv = gl.advance;
        } else if (isColour) {
          adv = gl.advance;
        }
        run.glyphs.push_back({&gl, pen + std::llround(pos[g].x_offset * k),
                              int32_t(std::lround(pos[g].y_offset * k)), pen, adv, cluster});
        pen += adv;
        prev = &gl;
      }
    }
    run.advance = pen;
  }

  int64_t pen = 0;
  for (size_t r : gui::visualOrder(runLevels)) {
    for (Placed p : runs[r].glyphs) {
      p.x += pen;
      p.pen += pen;
      out.push_back(p);
    }
    pen += runs[r].advance;
  }
  return pen;
}

gui::BidiParagraph FtTextRenderer::Bidi(std::string_view paragraph) {
  const Decoded d = Decode(paragraph);
  std::vector<uint8_t> levels;
  gui::BidiParagraph out;
  out.level = Levels(d.chars, std::nullopt, levels);
  out.levels.resize(paragraph.size(), out.level);
  for (size_t i = 0; i < d.chars.size(); ++i) {
    const size_t end = i + 1 < d.chars.size() ? d.at[i + 1] : paragraph.size();
    std::fill(out.levels.begin() + ptrdiff_t(d.at[i]), out.levels.begin() + ptrdiff_t(end),
              levels[i]);
  }
  return out;
}

std::vector<size_t> FtTextRenderer::ClusterStarts(std::string_view text) {
  return platform::sdl::ClusterStarts(text);
}

const FtTextRenderer::Shaped& FtTextRenderer::shaped(Strike& s, std::string_view text, bool rtl) {
  std::string key(reinterpret_cast<const char*>(&s), sizeof(Strike*));
  key += rtl ? 'r' : 'l';
  key += text;
  if (auto it = shaped_.find(key); it != shaped_.end()) return it->second;
  // Bounded: a long session's texts come and go.
  if (shaped_.size() >= 4096) shaped_.clear();
  Shaped& out = shaped_[std::move(key)];
  out.advance = layout(s, text, rtl, out.glyphs);
  return out;
}

int32_t FtTextRenderer::TextWidth(std::string_view role, std::string_view text) {
  Strike* s = strikeOf(role);
  if (!s || text.empty() || text.find('\0') != std::string_view::npos) return 0;
  return Round26(shaped(*s, text, false).advance);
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

  const Shaped& laid = shaped(*s, text, (flags & gui::kTextRtlReading) != 0);
  std::vector<Placed>& glyphs = scratch_;
  glyphs = laid.glyphs;
  int64_t width = laid.advance;
  int64_t room = int64_t(r.r - r.l) * 64;
  if ((flags & gui::kTextEndEllipsis) && Round26(width) > r.r - r.l) {
    // Whole clusters come off the end until what is left and "…" fit.
    const Glyph& dots =
        glyph(*s, s->face, FT_Get_Char_Index(faces_->all[size_t(s->face)], kEllipsis));
    size_t keep = glyphs.size();
    int64_t end = 0;
    while (keep > 0) {
      const Placed& last = glyphs[keep - 1];
      end = last.pen + last.advance + kerning(*s, last.g, dots);
      const bool whole = keep == glyphs.size() || glyphs[keep].cluster != last.cluster;
      if (whole && Round26(end + dots.advance) <= Round26(room)) break;
      --keep;
    }
    if (keep == 0) end = 0;
    glyphs.resize(keep);
    glyphs.push_back({&dots, end, 0, end, dots.advance, uint32_t(text.size())});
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
    int32_t gx = x0 + Round26(p.x) + g.left, gy = baseline - Round26(p.y) - g.top;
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

/*
 * Measures and draws text with GDI and Uniscribe on the hub's pixel canvas. Text becomes UTF-16
 * and loses its invisible characters; shape then cuts it by script and direction, cuts again where
 * the font changes, and returns runs in visual order. For simple text shape declines, and
 * TextWidth and Draw use plain GDI calls instead. Several caches hold font handles, so SetDpi
 * empties those before it makes the role fonts anew. Bidi and ClusterStarts translate Uniscribe's
 * answers back into byte positions of the UTF-8 input.
 */
#include "platform/win32/text_renderer.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

#include "gui/dpi.h"
#include "gui/raster.h"
#include "platform/assets.h"

namespace platform::win32 {
namespace {

// Once per process: the fonts stay registered, private to it, until it ends.
void registerFonts() {
  static std::once_flag once;
  std::call_once(once, [] {
    for (const char* name :
         {"assets/ui_semibold.ttf", "assets/ui_regular.ttf", "assets/ui_mono.ttf"}) {
      std::span<const uint8_t> bytes = platform::EmbeddedAsset(name);
      // A missing font is not fatal: GDI substitutes another face when its family is asked for.
      if (bytes.empty()) continue;
      DWORD count = 0;
      // The handle is dropped on purpose: removing the fonts is the process's end.
      (void)AddFontMemResourceEx(const_cast<uint8_t*>(bytes.data()),
                                 static_cast<DWORD>(bytes.size()), nullptr, &count);
    }
  });
}

}  // namespace

namespace {

// `text` as UTF-16 without what takes no space and draws nothing.
std::optional<std::wstring> visibleUtf16(std::string_view text);

}  // namespace

// Converts up to the first NUL. Empty input gives an empty string, while malformed UTF-8 gives
// nullopt, so callers can tell the two apart. The first call only counts the units, the second
// writes them.
std::optional<std::wstring> Utf16(std::string_view text) {
  text = text.substr(0, text.find('\0'));
  if (text.empty()) return std::wstring();
  const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(),
                                    static_cast<int>(text.size()), nullptr, 0);
  if (n <= 0) return std::nullopt;
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()),
                      out.data(), n);
  return out;
}

GdiTextRenderer::GdiTextRenderer(GdiSurface& surface) : surface_(surface) {
  registerFonts();
  SetDpi(96);
}

// Uses surface_'s DC, so the surface must outlive the renderer.
GdiTextRenderer::~GdiTextRenderer() { deleteFonts(); }

void GdiTextRenderer::deleteFonts() {
  // Nothing may still hold them selected.
  HFONT stock = static_cast<HFONT>(GetStockObject(SYSTEM_FONT));
  if (surface_.dc()) SelectObject(surface_.dc(), stock);
  if (scratch_.dc()) SelectObject(scratch_.dc(), stock);
  for (auto& [role, font] : fonts_) {
    if (font) DeleteObject(font);
  }
  for (auto& [key, font] : others_) {
    if (font) DeleteObject(font);
  }
  // The remaining caches go together with the fonts: Windows may reuse a deleted handle's value,
  // and an old entry would then answer for a different font. families_ and familyHas_ hold names
  // only and survive a DPI change.
  for (auto& [font, cache] : caches_) ScriptFreeCache(&cache);
  fonts_.clear();
  others_.clear();
  byCluster_.clear();
  coverage_.clear();
  caches_.clear();
}

// Remakes each role's font for the new DPI. heights_ records the same pixel height so that
// fallback fonts can be made to match the role.
void GdiTextRenderer::SetDpi(int dpi) {
  deleteFonts();
  for (const gui::FontRole& role : gui::kFontRoles) {
    std::wstring family(role.family.begin(), role.family.end());
    // Negative height: the character height, without the internal leading.
    // Every face is a family of its own, so all are asked for at normal weight.
    HFONT font = CreateFontW(-gui::px(role.size, dpi), 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE,
                             DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
                             CLEARTYPE_QUALITY, 0, family.c_str());
    fonts_.emplace(std::string(role.name), font);
    heights_[std::string(role.name)] = gui::px(role.size, dpi);
  }
}

// An unknown role, or one whose font could not be made, leaves the DC's current font in place.
void GdiTextRenderer::select(HDC dc, std::string_view role) {
  auto it = fonts_.find(role);
  if (it != fonts_.end() && it->second) SelectObject(dc, it->second);
}

namespace {

// Characters that take no space and draw nothing, left out before drawing:
// controls, the soft hyphen, zero-width space, word joiner, byte order mark.
bool invisible(wchar_t c) {
  // The first range includes tab and line breaks, so what gets drawn is a single line. The
  // zero-width joiner and non-joiner are not listed, because they change how their neighbours are
  // shaped.
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0xAD || c == 0x200B || c == 0x2060 ||
         c == 0xFEFF;
}

// Whether w[i] belongs to the cluster before it for the choice of a font:
// the second half of a surrogate pair, marks, joiners and what they join,
// variation selectors, skin tones.
bool continues(const std::wstring& w, size_t i) {
  // Reads w[i - 1], so i must be at least 1; the callers begin at the unit after a cluster's
  // start.
  const wchar_t c = w[i];
  if (IS_LOW_SURROGATE(c) || c == 0x200D || c == 0x200C || (c >= 0xFE00 && c <= 0xFE0F))
    return true;
  if (w[i - 1] == 0x200D) return true;
  if (c == 0xD83C && i + 1 < w.size() && w[i + 1] >= 0xDFFB && w[i + 1] <= 0xDFFF) return true;
  // Regional indicators pair up into flags.
  auto regional = [&](size_t at) {
    return w[at] == 0xD83C && at + 1 < w.size() && w[at + 1] >= 0xDDE6 && w[at + 1] <= 0xDDFF;
  };
  if (regional(i)) {
    // Counts the indicators directly before this one; an odd count means it completes a flag. With
    // four in a row at units 0, 2, 4 and 6, the one at 4 has two before it and starts a new flag,
    // and the one at 6 has three and joins it.
    size_t before = 0;
    while (i >= 2 * (before + 1) && regional(i - 2 * (before + 1))) ++before;
    return before % 2 == 1;
  }
  WORD type = 0;
  return GetStringTypeW(CT_CTYPE3, &c, 1, &type) && (type & C3_NONSPACING);
}

// For each UTF-16 unit of `text`'s conversion, the byte of `text` where its
// character starts.
std::vector<size_t> bytesOfUnits(std::string_view text) {
  // Expects valid UTF-8, as the length comes from the lead byte alone; callers run Utf16 first,
  // which rejects anything else. Characters of one, two and four bytes in a row give 0, 1, 3, 3,
  // the last twice for its surrogate pair.
  std::vector<size_t> out;
  for (size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    const size_t n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    out.push_back(i);
    if (n == 4) out.push_back(i);  // a surrogate pair
    i += n;
  }
  return out;
}

// Splits text into stretches of one script and direction. Uniscribe reports a short buffer as
// E_OUTOFMEMORY, so the room doubles up to a limit: 10 units try 12, 24, 48 and 96 items. On
// success the closing entry stays in the vector, which lets callers read a stretch's end from
// items[k + 1].
bool itemize(const std::wstring& w, bool rtl, std::vector<SCRIPT_ITEM>& items) {
  SCRIPT_CONTROL control{};
  SCRIPT_STATE state{};
  state.uBidiLevel = rtl ? 1 : 0;
  for (size_t room = w.size() + 2; room < w.size() * 4 + 64; room *= 2) {
    items.resize(room + 1);
    int count = 0;
    const HRESULT hr = ScriptItemize(w.c_str(), static_cast<int>(w.size()), static_cast<int>(room),
                                     &control, &state, items.data(), &count);
    if (hr == E_OUTOFMEMORY) continue;
    if (FAILED(hr)) return false;
    items.resize(static_cast<size_t>(count) + 1);  // the last one marks the end
    return true;
  }
  return false;
}

// The paragraph's direction from its first strong character.
bool firstStrongIsRtl(const std::wstring& w) {
  // Digits, spaces and punctuation are not strong and are passed over; text without a strong
  // character counts as left-to-right.
  for (wchar_t c : w) {
    WORD type = 0;
    if (!GetStringTypeW(CT_CTYPE2, &c, 1, &type)) continue;
    if (type == C2_LEFTTORIGHT) return false;
    if (type == C2_RIGHTTOLEFT) return true;
  }
  return false;
}

}  // namespace

// Creates an empty cache on a font's first use, which Uniscribe then fills. A cache belongs to one
// font and must never be passed with another.
SCRIPT_CACHE* GdiTextRenderer::cacheOf(HFONT font) { return &caches_[font]; }

const std::vector<std::wstring>& GdiTextRenderer::families(HDC dc) {
  // Built on the first call and kept for the renderer's lifetime, since enumerating installed
  // fonts is slow. The order matters: fontFor takes the first family that has the cluster.
  if (!families_.empty()) return families_;
  // The system's own fallback faces first, then every installed sans
  // family, then the rest, each in the system's order.
  families_ = {L"Segoe UI",           L"Segoe UI Historic",    L"Nirmala UI",    L"Leelawadee UI",
               L"Microsoft YaHei UI", L"Yu Gothic UI",         L"Malgun Gothic", L"Segoe UI Emoji",
               L"Segoe UI Symbol",    L"Microsoft Sans Serif", L"Tahoma"};
  std::vector<std::wstring> all;
  LOGFONTW want{};
  want.lfCharSet = DEFAULT_CHARSET;
  EnumFontFamiliesExW(
      dc, &want,
      [](const LOGFONTW* lf, const TEXTMETRICW*, DWORD type, LPARAM out) -> int {
        // A lambda used as a C callback can't capture, so the list arrives through the LPARAM.
        auto& names = *reinterpret_cast<std::vector<std::wstring>*>(out);
        // Not vertical, not bitmaps (GDI can't draw colour bitmap emoji).
        if (lf->lfFaceName[0] != L'@' && !(type & RASTER_FONTTYPE))
          names.emplace_back(lf->lfFaceName);
        return 1;
      },
      reinterpret_cast<LPARAM>(&all), 0);
  auto sans = [](const std::wstring& f) {
    return (f.find(L"Sans") != std::wstring::npos || f.find(L" UI") != std::wstring::npos) &&
           f.find(L"Mono") == std::wstring::npos && f.find(L"Serif") == std::wstring::npos;
  };
  // Stable, so each group keeps the system's order: "Noto Sans" moves ahead, "Noto Sans Mono"
  // stays with the rest.
  std::stable_partition(all.begin(), all.end(), sans);
  for (std::wstring& f : all) {
    // The enumeration can report a family once per character set, and the preferred ones are
    // already in front; a repeat would only cost another search.
    if (std::find(families_.begin(), families_.end(), f) == families_.end())
      families_.push_back(std::move(f));
  }
  return families_;
}

bool GdiTextRenderer::covers(HDC dc, HFONT font, std::wstring_view cluster) {
  std::wstring visible;
  for (wchar_t c : cluster) {
    // Joiners and variation selectors are left out of the question, because a font may draw the
    // cluster well without glyphs for them. A cluster of nothing else counts as covered.
    if (c != 0x200D && c != 0x200C && !(c >= 0xFE00 && c <= 0xFE0F)) visible += c;
  }
  if (visible.empty()) return true;
  // Asked for every cluster of every text drawn: kept per font.
  const auto key = std::make_pair(font, visible);
  if (auto it = coverage_.find(key); it != coverage_.end()) return it->second;
  const bool has = coversNow(dc, font, visible);
  coverage_.emplace(key, has);
  return has;
}

// Shapes the characters with a zeroed analysis, meaning no script rules, and looks for the font's
// default glyph. A single one rejects the whole cluster, so a letter and its mark are not split
// between fonts. Leaves `font` selected in `dc`.
bool GdiTextRenderer::coversNow(HDC dc, HFONT font, const std::wstring& visible) {
  SelectObject(dc, font);
  TEXTMETRICW tm{};
  // Bitmap fonts are turned down before Uniscribe is asked.
  if (!GetTextMetricsW(dc, &tm) || !(tm.tmPitchAndFamily & TMPF_VECTOR)) return false;
  SCRIPT_CACHE* cache = cacheOf(font);
  SCRIPT_FONTPROPERTIES props{};
  props.cBytes = sizeof(props);
  if (FAILED(ScriptGetFontProperties(dc, cache, &props))) return false;
  std::vector<WORD> glyphs(visible.size() * 2 + 16), clusters(visible.size());
  std::vector<SCRIPT_VISATTR> attrs(glyphs.size());
  SCRIPT_ANALYSIS sa{};
  int count = 0;
  if (FAILED(ScriptShape(dc, cache, visible.data(), static_cast<int>(visible.size()),
                         static_cast<int>(glyphs.size()), &sa, glyphs.data(), clusters.data(),
                         attrs.data(), &count)))
    return false;
  for (int i = 0; i < count; ++i) {
    if (glyphs[static_cast<size_t>(i)] == props.wgDefault) return false;
  }
  return true;
}

// Tries the role's font, then the answer remembered for this height, then each family in order.
// The role's font also comes back when no family has the cluster, so a caller that must tell the
// two cases apart asks covers as well.
HFONT GdiTextRenderer::fontFor(HDC dc, HFONT roleFont, int height, std::wstring_view cluster) {
  if (covers(dc, roleFont, cluster)) return roleFont;
  const auto key = std::make_pair(height, std::wstring(cluster));
  if (auto it = byCluster_.find(key); it != byCluster_.end()) return it->second;
  HFONT found = roleFont;  // its box, when no installed font has it
  for (const std::wstring& family : families(dc)) {
    // Whether a family has a cluster doesn't change with the size: asked
    // once, not once per role and DPI.
    auto [known, fresh] = familyHas_.try_emplace({family, std::wstring(cluster)}, false);
    // A family already known to lack the cluster is skipped without making a font. After a DPI
    // change the search therefore goes quickly to the family that matched before.
    if (!fresh && !known->second) continue;
    // others_ owns the font, one per family and height, until deleteFonts; roles of equal height
    // share it.
    HFONT& f = others_[{family, height}];
    if (!f) {
      f = CreateFontW(-height, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                      OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY, 0,
                      family.c_str());
    }
    known->second = f && covers(dc, f, cluster);
    if (known->second) {
      found = f;
      break;
    }
  }
  byCluster_.emplace(key, found);
  return found;
}

// False means the caller should use plain GDI text, either because the text needs no shaping or
// because it couldn't be split. With true, `runs` go from left to right with widths in pixels.
bool GdiTextRenderer::shape(HDC dc, std::string_view role, const std::wstring& text, bool rtl,
                            std::vector<Run>& runs) {
  runs.clear();
  auto it = fonts_.find(role);
  if (it == fonts_.end() || !it->second || text.empty()) return false;
  HFONT roleFont = it->second;
  const int height = heights_[std::string(role)];
  // A cluster no font has is one box: its first character alone.
  std::wstring w;
  bool collapsed = false;
  for (size_t i = 0; i < text.size();) {
    size_t j = i + 1;
    while (j < text.size() && continues(text, j)) ++j;
    const std::wstring_view cluster = std::wstring_view(text).substr(i, j - i);
    // fontFor returns the role's font both for a match and for no match, hence the second
    // question. A joined emoji sequence that no font has shrinks to its first character, with both
    // surrogate halves kept, and so shows one box instead of several.
    if (j - i > 1 && fontFor(dc, roleFont, height, cluster) == roleFont &&
        !covers(dc, roleFont, cluster)) {
      w += cluster.substr(0, IS_HIGH_SURROGATE(cluster[0]) ? 2 : 1);
      collapsed = true;
    } else {
      w += cluster;
    }
    i = j;
  }
  std::vector<SCRIPT_ITEM> items;
  if (!itemize(w, rtl, items)) return false;

  // Each item cut where the font changes.
  struct Piece {
    size_t from, to;
    HFONT font;
    SCRIPT_ANALYSIS sa;
  };
  std::vector<Piece> pieces;
  // Stays true while everything reads left-to-right in the role's own font with nothing collapsed;
  // only then may plain GDI draw the original text.
  bool plain = !rtl && !collapsed;
  for (size_t k = 0; k + 1 < items.size(); ++k) {
    const size_t from = static_cast<size_t>(items[k].iCharPos);
    const size_t to = static_cast<size_t>(items[k + 1].iCharPos);
    if (items[k].a.s.uBidiLevel != 0) plain = false;
    for (size_t i = from; i < to;) {
      size_t j = i + 1;
      while (j < to && continues(w, j)) ++j;
      HFONT f = fontFor(dc, roleFont, height, std::wstring_view(w).substr(i, j - i));
      if (f != roleFont) plain = false;
      // Neighbouring clusters in one font are joined so that they are shaped together, as kerning
      // and ligatures need. The i != from test stops a merge across items, whose analyses differ.
      if (!pieces.empty() && pieces.back().to == i && pieces.back().font == f && i != from) {
        pieces.back().to = j;
      } else {
        pieces.push_back({i, j, f, items[k].a});
      }
      i = j;
    }
  }
  if (plain && ScriptIsComplex(w.c_str(), static_cast<int>(w.size()), SIC_COMPLEX) == S_FALSE)
    return false;

  std::vector<BYTE> levels;
  std::vector<Run> logical;
  for (Piece& p : pieces) {
    Run run;
    run.font = p.font;
    run.sa = p.sa;
    const int len = static_cast<int>(p.to - p.from);
    std::vector<WORD> clusters(static_cast<size_t>(len));
    std::vector<SCRIPT_VISATTR> attrs;
    SelectObject(dc, p.font);
    SCRIPT_CACHE* cache = cacheOf(p.font);
    int count = 0;
    HRESULT hr = E_OUTOFMEMORY;
    // Starts at one and a half glyphs per unit plus 16, so 10 units get 31, then 62 if that was
    // too small.
    for (size_t room = static_cast<size_t>(len) * 3 / 2 + 16; hr == E_OUTOFMEMORY && room < 65536;
         room *= 2) {
      run.glyphs.resize(room);
      attrs.resize(room);
      hr = ScriptShape(dc, cache, w.data() + p.from, len, static_cast<int>(room), &run.sa,
                       run.glyphs.data(), clusters.data(), attrs.data(), &count);
      if (hr == USP_E_SCRIPT_NOT_IN_FONT) {
        // Drawn without the script's rules: boxes, as the font has them.
        run.sa.eScript = SCRIPT_UNDEFINED;
        // Poses as a short buffer to make the loop run again, now with the script switched off.
        hr = E_OUTOFMEMORY;
      }
    }
    if (FAILED(hr)) continue;
    run.glyphs.resize(static_cast<size_t>(count));
    run.advances.resize(static_cast<size_t>(count));
    run.offsets.resize(static_cast<size_t>(count));
    ABC abc{};
    if (FAILED(ScriptPlace(dc, cache, run.glyphs.data(), count, attrs.data(), &run.sa,
                           run.advances.data(), run.offsets.data(), &abc)))
      continue;
    // A and C are the side bearings and may be negative; the sum is how far the pen moves, which
    // is what places the next run.
    run.width = abc.abcA + static_cast<int>(abc.abcB) + abc.abcC;
    // Pushed together with the run, after all the failure exits, so that both lists keep the same
    // indexes when a piece is dropped.
    levels.push_back(static_cast<BYTE>(run.sa.s.uBidiLevel));
    logical.push_back(std::move(run));
  }
  // Receives, for each place from the left, the index of the run that belongs there: levels 0, 1,
  // 1, 0 give 0, 2, 1, 3.
  std::vector<int> order(logical.size());
  if (logical.empty() ||
      FAILED(ScriptLayout(static_cast<int>(logical.size()), levels.data(), order.data(), nullptr)))
    return !logical.empty();
  for (int i : order) runs.push_back(std::move(logical[static_cast<size_t>(i)]));
  // Draw reads the text metrics straight after this call and needs those of the role's font, not
  // the last piece's.
  SelectObject(dc, roleFont);
  return true;
}

// Gives every byte of the paragraph a direction level. Empty or malformed text goes to the base
// class.
gui::BidiParagraph GdiTextRenderer::Bidi(std::string_view paragraph) {
  gui::BidiParagraph out;
  std::optional<std::wstring> w = Utf16(paragraph);
  if (!w || w->empty()) return TextRenderer::Bidi(paragraph);
  out.level = firstStrongIsRtl(*w) ? 1 : 0;
  // Filled with the paragraph's level first, so bytes that no item reaches still have a valid one.
  out.levels.assign(paragraph.size(), out.level);
  std::vector<SCRIPT_ITEM> items;
  if (!itemize(*w, out.level != 0, items)) return out;
  const std::vector<size_t> bytes = bytesOfUnits(paragraph);
  for (size_t k = 0; k + 1 < items.size(); ++k) {
    const size_t from = static_cast<size_t>(items[k].iCharPos);
    const size_t to = static_cast<size_t>(items[k + 1].iCharPos);
    if (from >= bytes.size()) break;
    // An item ending at the last unit has no next character to look up and runs to the paragraph's
    // end. One ASCII letter followed by two Hebrew letters of two bytes each gives 0, 1, 1, 1, 1.
    const size_t end = to < bytes.size() ? bytes[to] : paragraph.size();
    std::fill(out.levels.begin() + static_cast<std::ptrdiff_t>(bytes[from]),
              out.levels.begin() + static_cast<std::ptrdiff_t>(end),
              static_cast<uint8_t>(items[k].a.s.uBidiLevel));
  }
  return out;
}

// Returns the byte offsets where the caret may stop. For "e", a combining accent of two bytes and
// "x", that is 0 and 3. Whenever Uniscribe can't answer, the base class does.
std::vector<size_t> GdiTextRenderer::ClusterStarts(std::string_view text) {
  std::optional<std::wstring> w = Utf16(text);
  std::vector<SCRIPT_ITEM> items;
  if (!w || w->empty() || !itemize(*w, false, items)) return TextRenderer::ClusterStarts(text);
  const std::vector<size_t> bytes = bytesOfUnits(text);
  std::vector<size_t> out;
  for (size_t k = 0; k + 1 < items.size(); ++k) {
    const size_t from = static_cast<size_t>(items[k].iCharPos);
    const size_t to = static_cast<size_t>(items[k + 1].iCharPos);
    std::vector<SCRIPT_LOGATTR> attrs(to - from);
    if (FAILED(
            ScriptBreak(w->data() + from, static_cast<int>(to - from), &items[k].a, attrs.data())))
      return TextRenderer::ClusterStarts(text);
    for (size_t i = from; i < to && i < bytes.size(); ++i) {
      // Offset 0 is included whatever Uniscribe says, and comparing with the last entry keeps the
      // two halves of a surrogate pair from adding one offset twice.
      if ((attrs[i - from].fCharStop || i == 0) && (out.empty() || out.back() != bytes[i]))
        out.push_back(bytes[i]);
    }
  }
  return out;
}

// Measures through shape, as Draw does, so fallback fonts count towards the width. Unknown roles
// and malformed text measure 0.
int32_t GdiTextRenderer::TextWidth(std::string_view role, std::string_view text) {
  if (!fonts_.contains(role) || !surface_.dc()) return 0;
  std::optional<std::wstring> w = visibleUtf16(text);
  if (!w || w->empty()) return 0;
  select(surface_.dc(), role);
  std::vector<Run> runs;
  if (shape(surface_.dc(), role, *w, false, runs)) {
    int32_t width = 0;
    for (const Run& run : runs) width += run.width;
    return width;
  }
  SIZE size{};
  if (!GetTextExtentPoint32W(surface_.dc(), w->c_str(), static_cast<int>(w->size()), &size))
    return 0;
  return size.cx;
}

// Asks GDI which face it really selected, which differs from the requested family when that was
// not found.
std::wstring GdiTextRenderer::FaceName(std::string_view role) {
  auto it = fonts_.find(role);
  if (it == fonts_.end() || !it->second || !surface_.dc()) return L"";
  SelectObject(surface_.dc(), it->second);
  wchar_t name[LF_FACESIZE] = {};
  const int n = GetTextFaceW(surface_.dc(), LF_FACESIZE, name);
  return n > 0 ? std::wstring(name) : L"";
}

gui::Rect GdiTextRenderer::Draw(gui::Canvas& c, std::string_view text, std::string_view role,
                                uint32_t rgb, unsigned flags, gui::Rect r, const gui::Rect* clip) {
  std::optional<std::wstring> w = visibleUtf16(text);
  if (!w || w->empty() || !c.pix || c.w <= 0 || c.h <= 0) return r;

  // A canvas that is the surface's own memory is drawn on in place. Any other is copied to the
  // scratch surface first, background included because ClearType blends with it, and copied back
  // at the end.
  const bool direct =
      c.pix == surface_.bits() && c.w == surface_.width() && c.h == surface_.height();
  const size_t bytes = static_cast<size_t>(c.w) * static_cast<size_t>(c.h) * 4;
  if (!direct) {
    if (!scratch_.Resize(c.w, c.h)) return r;
    std::memcpy(scratch_.bits(), c.pix, bytes);
  }
  HDC dc = direct ? surface_.dc() : scratch_.dc();
  // The raster code wrote the pixels directly; GDI must see them first.
  GdiFlush();

  select(dc, role);
  SetTextColor(dc, gui::cref(rgb));
  SetBkMode(dc, TRANSPARENT);
  if (clip) IntersectClipRect(dc, clip->l, clip->t, clip->r, clip->b);
  RECT rc{r.l, r.t, r.r, r.b};
  std::vector<Run> runs;
  // A text cut with an ellipsis is left to DrawTextW, which knows where.
  if (!(flags & DT_END_ELLIPSIS) &&
      shape(dc, role, *w, (flags & gui::kTextRtlReading) != 0, runs)) {
    int width = 0;
    for (const Run& run : runs) width += run.width;
    int x = r.l;
    if (flags & DT_RIGHT) {
      x = r.r - width;
    } else if (flags & DT_CENTER) {
      // In a box from 0 to 100, a text 40 wide starts at 30.
      x = r.l + ((r.r - r.l) - width) / 2;
    }
    TEXTMETRICW tm{};
    GetTextMetricsW(dc, &tm);
    const int top = (flags & DT_VCENTER) ? r.t + ((r.b - r.t) - tm.tmHeight) / 2 : r.t;
    const int baseline = top + tm.tmAscent;
    // Narrows the region further if `clip` was already applied; the SelectClipRgn after the loop
    // lifts both.
    if (!(flags & DT_NOCLIP)) IntersectClipRect(dc, r.l, r.t, r.r, r.b);
    // Every run on the role's baseline, whatever its font's ascent.
    for (const Run& run : runs) {
      SelectObject(dc, run.font);
      TEXTMETRICW own{};
      GetTextMetricsW(dc, &own);
      // The call takes the top of the text, not its baseline. With the baseline at 20, a fallback
      // font of ascent 15 is placed at 5, and a role font of ascent 12 at 8.
      ScriptTextOut(dc, cacheOf(run.font), x, baseline - own.tmAscent, 0, nullptr, &run.sa, nullptr,
                    0, run.glyphs.data(), static_cast<int>(run.glyphs.size()), run.advances.data(),
                    nullptr, run.offsets.data());
      x += run.width;
    }
    select(dc, role);
    SelectClipRgn(dc, nullptr);
  } else {
    // DT_NOPREFIX makes an ampersand appear as itself instead of underlining the next letter.
    DrawTextW(dc, w->c_str(), static_cast<int>(w->size()), &rc, flags | DT_NOPREFIX);
    if (clip) SelectClipRgn(dc, nullptr);
  }
  // GDI batches its drawing, so it must finish before the pixels are copied out or touched by the
  // raster code.
  GdiFlush();

  if (!direct) std::memcpy(c.pix, scratch_.bits(), bytes);
  return gui::Rect{rc.left, rc.top, rc.right, rc.bottom};
}

namespace {

// The result can be empty although `text` was not, so callers test for that too; nullopt for
// malformed text passes through.
std::optional<std::wstring> visibleUtf16(std::string_view text) {
  std::optional<std::wstring> w = Utf16(text);
  if (w) std::erase_if(*w, invisible);
  return w;
}

}  // namespace

}  // namespace platform::win32

/*
 * Draws and measures UTF-8 text with GDI, using one font per role that SetDpi makes and
 * deleteFonts removes. Text goes through Utf16 first, and text that is empty or invalid measures 0
 * and draws nothing. Measuring uses the surface's DC; drawing uses that DC or, for a foreign
 * canvas, the scratch surface's. A selected font stays in its DC between calls, which is why
 * deleteFonts has to clear both.
 */
#include "platform/win32/text_renderer.h"

#include <cstring>
#include <mutex>

#include "gui/dpi.h"
#include "gui/raster.h"
#include "platform/sdl/assets.h"

namespace platform::win32 {
namespace {

// Once per process: the fonts stay registered, private to it, until it ends.
void registerFonts() {
  static std::once_flag once;
  std::call_once(once, [] {
    for (const char* name :
         {"assets/ui_semibold.ttf", "assets/ui_regular.ttf", "assets/ui_mono.ttf"}) {
      std::span<const uint8_t> bytes = platform::sdl::EmbeddedAsset(name);
      // A missing asset is skipped, and the other fonts are still registered.
      if (bytes.empty()) continue;
      DWORD count = 0;
      // The handle is dropped on purpose: removing the fonts is the process's end.
      (void)AddFontMemResourceEx(const_cast<uint8_t*>(bytes.data()),
                                 static_cast<DWORD>(bytes.size()), nullptr, &count);
    }
  });
}

}  // namespace

std::optional<std::wstring> Utf16(std::string_view text) {
  text = text.substr(0, text.find('\0'));
  // MultiByteToWideChar fails on a length of 0, which would make empty text look like invalid
  // UTF-8.
  if (text.empty()) return std::wstring();
  // The first call only counts. The length is passed explicitly, so n includes no terminator.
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

GdiTextRenderer::~GdiTextRenderer() { deleteFonts(); }

void GdiTextRenderer::deleteFonts() {
  // Nothing may still hold them selected.
  HFONT stock = static_cast<HFONT>(GetStockObject(SYSTEM_FONT));
  if (surface_.dc()) SelectObject(surface_.dc(), stock);
  if (scratch_.dc()) SelectObject(scratch_.dc(), stock);
  for (auto& [role, font] : fonts_) {
    if (font) DeleteObject(font);
  }
  fonts_.clear();
}

void GdiTextRenderer::SetDpi(int dpi) {
  deleteFonts();
  for (const gui::FontRole& role : gui::kFontRoles) {
    // Widens byte by byte, which is right for ASCII family names only.
    std::wstring family(role.family.begin(), role.family.end());
    // Negative height: the character height, without the internal leading.
    // Every face is a family of its own, so all are asked for at normal weight.
    HFONT font = CreateFontW(-gui::px(role.size, dpi), 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE,
                             DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
                             CLEARTYPE_QUALITY, 0, family.c_str());
    // A null font is stored too, so the role stays known: TextWidth then measures with the font
    // selected last instead of returning 0.
    fonts_.emplace(std::string(role.name), font);
  }
}

void GdiTextRenderer::select(HDC dc, std::string_view role) {
  auto it = fonts_.find(role);
  if (it != fonts_.end() && it->second) SelectObject(dc, it->second);
}

int32_t GdiTextRenderer::TextWidth(std::string_view role, std::string_view text) {
  if (!fonts_.contains(role) || !surface_.dc()) return 0;
  std::optional<std::wstring> w = Utf16(text);
  if (!w || w->empty()) return 0;
  select(surface_.dc(), role);
  SIZE size{};
  if (!GetTextExtentPoint32W(surface_.dc(), w->c_str(), static_cast<int>(w->size()), &size))
    return 0;
  return size.cx;
}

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
  std::optional<std::wstring> w = Utf16(text);
  if (!w || w->empty() || !c.pix || c.w <= 0 || c.h <= 0) return r;

  // The size must match as well as the address, because the DC lays out rows by the surface's own
  // width.
  const bool direct =
      c.pix == surface_.bits() && c.w == surface_.width() && c.h == surface_.height();
  const size_t bytes = static_cast<size_t>(c.w) * static_cast<size_t>(c.h) * 4;
  if (!direct) {
    // Without a scratch bitmap nothing is drawn and the rectangle comes back unchanged.
    if (!scratch_.Resize(c.w, c.h)) return r;
    // The existing pixels are needed because glyph edges are blended with what lies beneath them.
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
  // DrawTextW may change rc: with DT_CALCRECT in the flags it draws nothing and stores the
  // measured size there, which the caller gets back.
  DrawTextW(dc, w->c_str(), static_cast<int>(w->size()), &rc, flags | DT_NOPREFIX);
  // The clip belongs to the DC and would otherwise also cut later drawing; intersecting it with
  // the next clip could leave nothing.
  if (clip) SelectClipRgn(dc, nullptr);
  // The text must be in memory before the copy below, or the caller, reads the pixels.
  GdiFlush();

  if (!direct) std::memcpy(c.pix, scratch_.bits(), bytes);
  return gui::Rect{rc.left, rc.top, rc.right, rc.bottom};
}

}  // namespace platform::win32

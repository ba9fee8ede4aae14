// The release-notes panel's contents: the prepared entries laid out into a
// flat display list (text runs and shapes in panel coordinates) with the
// content height, measuring text with the same renderer that draws it.
// Layout cannot fail: text that cannot be measured counts as width 0.
// Window thread only (the renderer is the window's).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "gui/host.h"
#include "hub/changelog.h"
#include "hub/markdown.h"

namespace gui {

// The cl prefix (changelog) marks the display list's design names, kept as
// the protocol documents spell them.
enum clKind : int {
  clText = 0,         // s in font role `font`, colour `col`, text flags `flags`, in r
  clRect = 1,         // r filled with col
  clPill = 2,         // a capsule on r filled with col
  clPillOutline = 3,  // a capsule on r, outlined; col unused
};

// One display-list operation. r: x from the panel's inner left edge, y from
// the top of the whole content, before scrolling.
struct clOp {
  clKind kind = clText;
  Rect r;
  std::string s;     // clText only
  std::string font;  // clText only: "head", "bold", "body", "small" or "tag"
  uint32_t col = 0;
  unsigned flags = 0;  // clText only

  bool operator==(const clOp&) const = default;
};

// The laid-out notes: the display list and the height of all of it.
struct ChangelogLayout {
  std::vector<clOp> ops;
  int32_t contentH = 0;
};

// The width of `text` in `font`; 0 for an empty text or one containing NUL.
int32_t textWidth(TextRenderer& tr, std::string_view text, std::string_view font);

// The tokens a line breaks between: runs of non-blanks with the blanks after
// them, and runs of blanks that follow no non-blank (only at the start).
std::vector<std::string_view> wrapTokens(std::string_view s);

// Appends the spans as words flowing from (left, top) in lines of height
// lineH, breaking before a word whose visible part would pass `right`. A word
// is never split; no line starts with blanks. Returns the top of the line
// below the last one written.
int32_t wrap(TextRenderer& tr, int dpi, std::vector<clOp>& ops, std::span<const hub::mdSpan> spans,
             int32_t left, int32_t right, int32_t top, int32_t lineH, std::string_view font,
             std::string_view boldFont, uint32_t col, uint32_t boldCol);

// The display list for `entries` (or for `note` when there are none) laid
// out `width` pixels wide at `dpi`.
ChangelogLayout layoutChangelog(TextRenderer& tr, int dpi,
                                std::span<const hub::ChangeEntry> entries, std::string_view note,
                                int32_t width);

}  // namespace gui

// The two Unicode table look-ups that base::ToLower and base::IsPrintable
// need, answered by the platform's own tables. Thread-safe.
#pragma once

namespace base {

// Simple lower-case mapping of one rune; runes without one map to themselves.
char32_t LowerRune(char32_t r);
// True for a rune with a visible glyph: not a control, not white space, assigned.
bool IsGraphicRune(char32_t r);

}  // namespace base

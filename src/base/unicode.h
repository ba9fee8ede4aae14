// UTF-8 helpers: rune decoding, Unicode lower-casing, white space and
// printability, as the path rules, quoting and text trimming need them.
#pragma once

#include <string>
#include <string_view>
#include <utility>

namespace base {

inline constexpr char32_t kRuneError = 0xFFFD;

// Decodes the first rune of `s`. Invalid or truncated UTF-8 gives
// {kRuneError, 1}; an empty text gives {kRuneError, 0}.
std::pair<char32_t, size_t> DecodeRune(std::string_view s);
void AppendRune(std::string& out, char32_t r);

// Unicode simple lower-case mapping of every rune; invalid bytes are kept.
std::string ToLower(std::string_view s);
// White space in the Unicode sense (includes U+00A0 and U+3000).
bool IsSpace(char32_t r);
// Unicode white space removed at both ends.
std::string_view TrimSpace(std::string_view s);
// Letters, marks, numbers, punctuation, symbols and the ASCII blank.
bool IsPrintable(char32_t r);

}  // namespace base

/*
 * Builds and searches chains of errors, and quotes text for messages. Wrap copies the cause's
 * message into its own and keeps the cause behind a shared pointer; Is follows those pointers, so
 * a kind stays findable under a generic wrapper.
 */
#include "base/error.h"

#include "base/unicode.h"

namespace base {

bool Error::Is(ErrorKind kind) const {
  for (const Error* e = this; e != nullptr; e = e->cause()) {
    if (e->kind_ == kind) return true;
  }
  return false;
}

Error Error::Wrap(std::string_view prefix, Error cause, ErrorKind kind) {
  // Format first: the next line moves `cause` away, message included.
  Error e(fmt::format("{}: {}", prefix, cause.message()), kind);
  e.cause_ = std::make_shared<const Error>(std::move(cause));
  return e;
}

std::string Quote(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out.push_back('"');
  size_t i = 0;
  while (i < s.size()) {
    auto [rune, len] = DecodeRune(s.substr(i));
    // The length tells an undecodable byte from a real U+FFFD, which takes three bytes in UTF-8.
    if (rune == kRuneError && len <= 1) {
      out += fmt::format("\\x{:02x}", static_cast<unsigned char>(s[i]));
      i += 1;
      continue;
    }
    switch (rune) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\a':
        out += "\\a";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\v':
        out += "\\v";
        break;
      default:
        if (IsPrintable(rune)) {
          out.append(s.substr(i, len));
        } else if (rune < 0x80) {
          out += fmt::format("\\x{:02x}", static_cast<uint32_t>(rune));
        } else if (rune < 0x10000) {
          out += fmt::format("\\u{:04x}", static_cast<uint32_t>(rune));
        } else {
          out += fmt::format("\\U{:08x}", static_cast<uint32_t>(rune));
        }
    }
    i += len;
  }
  out.push_back('"');
  return out;
}

}  // namespace base

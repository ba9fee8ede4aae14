/*
 * Decodes JSON text straight into typed targets as the SAX parser reports it, and writes JSON
 * string literals. Both decode functions drive a Binder, fed from a string or from Pieces, which
 * refills one buffer through the caller's reader. The Binder keeps a stack of open objects and
 * arrays: a key asks the top frame's ops for a slot, and the value that follows goes there. Values
 * without a slot are skipped, and Finish turns what was recorded into the result.
 */
#include "base/json.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "base/unicode.h"

namespace base {

// The exact pass must cover every name before the folded one starts: with names "ID" and "id", the
// key "id" gives 1, not 0.
int MatchJsonName(const std::string_view* names, size_t n, std::string_view key) {
  for (size_t i = 0; i < n; ++i) {
    if (names[i] == key) return static_cast<int>(i);
  }
  auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
  for (size_t i = 0; i < n; ++i) {
    if (names[i].size() != key.size()) continue;
    bool same = true;
    for (size_t k = 0; k < key.size() && same; ++k) same = fold(names[i][k]) == fold(key[k]);
    if (same) return static_cast<int>(i);
  }
  return -1;
}

namespace {

const char* KindName(JsonKind k) {
  switch (k) {
    case JsonKind::kNull:
      return "null";
    case JsonKind::kBool:
      return "bool";
    case JsonKind::kNumber:
      return "number";
    case JsonKind::kString:
      return "string";
    case JsonKind::kObject:
      return "object";
    case JsonKind::kArray:
      return "array";
  }
  return "value";
}

// The handlers return true even after a type error, since false would stop the parser; only
// parse_error returns false.
class Binder {
 public:
  explicit Binder(JsonSlot root) : root_(root) {}

  bool null() {
    JsonSlot t;
    if (Target(&t)) t.ops->on_null(t.obj);
    return true;
  }
  bool boolean(bool v) {
    JsonSlot t;
    if (Target(&t) && !t.ops->on_bool(t.obj, v)) TypeError(t, JsonKind::kBool);
    return true;
  }
  bool number_integer(int64_t v) {
    JsonSlot t;
    if (Target(&t) && !t.ops->on_int(t.obj, v, true)) TypeError(t, JsonKind::kNumber);
    return true;
  }
  bool number_unsigned(uint64_t v) {
    JsonSlot t;
    if (Target(&t) && !t.ops->on_uint(t.obj, v)) TypeError(t, JsonKind::kNumber);
    return true;
  }
  // Integers too large for 64 bits arrive here too, as do 1.0 and 1e3, so each is a type error
  // where a slot exists.
  bool number_float(double, const std::string&) {
    JsonSlot t;  // no field of ours holds a fraction
    if (Target(&t)) TypeError(t, JsonKind::kNumber);
    return true;
  }
  bool string(std::string& v) {
    JsonSlot t;
    if (Target(&t) && !t.ops->on_string(t.obj, v)) TypeError(t, JsonKind::kString);
    return true;
  }
  bool binary(nlohmann::json::binary_t&) { return true; }  // not produced by the text parser

  bool start_object(size_t) { return Start(JsonKind::kObject); }
  bool start_array(size_t) { return Start(JsonKind::kArray); }
  bool end_object() { return End(); }
  bool end_array() { return End(); }

  bool key(std::string& k) {
    if (skip_ > 0) return true;
    Frame& f = stack_.back();
    f.has_pending = f.slot.ops->member(f.slot.obj, k, &f.pending);
    return true;
  }

  bool parse_error(size_t, const std::string&, const nlohmann::detail::exception& ex) {
    std::string_view what = ex.what();
    if (auto p = what.find("] "); p != std::string_view::npos) what.remove_prefix(p + 2);
    syntax_error_ = std::string(what);
    return false;
  }

  std::optional<std::string> syntax_error_;
  std::optional<Error> type_error_;

 private:
  struct Frame {
    JsonSlot slot;
    bool is_array = false;
    bool has_pending = false;
    JsonSlot pending;
  };

  // Where the value that starts now goes; false when it is to be skipped.
  bool Target(JsonSlot* out) {
    if (skip_ > 0) return false;
    if (stack_.empty()) {
      *out = root_;
      return true;
    }
    Frame& f = stack_.back();
    if (f.is_array) {
      // This may grow a list or hand on the previous element, so Target must run just once per
      // value. A vector keeps the place of a mistyped element: [1,"x",3] read as integers gives 1,
      // 0, 3.
      f.slot.ops->element(f.slot.obj, out);
      return true;
    }
    if (!f.has_pending) return false;
    f.has_pending = false;
    *out = f.pending;
    return true;
  }

  // Containers inside a skipped one are only counted, so that their ends pair up: an unknown
  // member holding {"a":[1]} takes skip_ through 1, 2, 1, 0.
  bool Start(JsonKind kind) {
    JsonSlot t;
    if (skip_ > 0 || !Target(&t)) {
      ++skip_;
      return true;
    }
    // Tested before begin, so a list keeps its old contents when an object arrives for it.
    if (t.ops->want != kind) {
      TypeError(t, kind);
      ++skip_;
      return true;
    }
    t.ops->begin(t.obj);
    // The frame holds a raw pointer into its parent. A parent vector moves its elements only when
    // the next one starts or the array ends, both after this frame is popped.
    stack_.push_back(Frame{t, kind == JsonKind::kArray, false, {}});
    return true;
  }

  bool End() {
    if (skip_ > 0) {
      --skip_;
    } else {
      stack_.back().slot.ops->end(stack_.back().slot.obj);
      stack_.pop_back();
    }
    return true;
  }

  void TypeError(const JsonSlot& t, JsonKind got) {
    if (type_error_) return;
    if (*t.name) {
      type_error_ = Errorf("cannot decode {} into field \"{}\" of type {}", KindName(got), t.name,
                           t.ops->type_name);
    } else {
      type_error_ =
          Errorf("cannot decode {} into a value of type {}", KindName(got), t.ops->type_name);
    }
  }

  JsonSlot root_;
  std::vector<Frame> stack_;
  int skip_ = 0;
};

// A text read piece by piece, walked by the parser as one range of
// characters: every copy of an iterator shares the pieces, and each of them
// is an end iterator once the text is used up.
class Pieces {
 public:
  // Reads ahead once, so that the first character is there before any dereference and an empty
  // text is at its end from the start.
  explicit Pieces(const JsonReader& read) : read_(read) { Next(); }

  class Iterator {
   public:
    using iterator_category = std::input_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = const char&;

    Iterator() = default;
    explicit Iterator(Pieces* p) : p_(p) {}
    const char& operator*() const { return p_->buf_[p_->pos_]; }
    Iterator& operator++() {
      if (++p_->pos_ == p_->len_) p_->Next();
      return *this;
    }
    // Compares only whether each side is at the end, which is all a loop against the end iterator
    // needs.
    bool operator==(const Iterator& o) const { return AtEnd() == o.AtEnd(); }

   private:
    bool AtEnd() const { return p_ == nullptr || p_->pos_ >= p_->len_; }
    Pieces* p_ = nullptr;
  };

  std::optional<Error> error;  // the failed read, if one failed

 private:
  void Next() {
    pos_ = len_ = 0;
    // After a failure the length stays 0, so the parser sees an end of text; the caller must look
    // at error to tell the two apart.
    if (error) return;
    auto n = read_(buf_, sizeof buf_);
    if (!n) {
      error = n.error();
    } else {
      len_ = std::min(*n, sizeof buf_);
    }
  }

  const JsonReader& read_;
  char buf_[16 << 10];
  size_t pos_ = 0, len_ = 0;
};

JsonDecodeResult Finish(const Binder& b) {
  JsonDecodeResult r;
  if (b.syntax_error_) {
    r.error = Error(*b.syntax_error_);
    return r;
  }
  r.syntax_ok = true;
  r.error = b.type_error_;
  return r;
}

}  // namespace

JsonDecodeResult DecodeJsonInto(std::string_view text, JsonSlot slot) {
  Binder b(slot);
  nlohmann::json::sax_parse(text.begin(), text.end(), &b);
  return Finish(b);
}

JsonDecodeResult DecodeJsonFrom(const JsonReader& read, JsonSlot slot) {
  Binder b(slot);
  Pieces text(read);
  nlohmann::json::sax_parse(Pieces::Iterator(&text), Pieces::Iterator(), &b);
  // Comes before Finish because text cut short by a failed read may still parse, as 12 from 123
  // does, and syntax_ok must stay false.
  if (text.error) {
    JsonDecodeResult r;
    r.error = *text.error;
    return r;
  }
  return Finish(b);
}

std::string JsonQuote(std::string_view s) {
  std::string out = "\"";
  size_t i = 0;
  while (i < s.size()) {
    auto [r, len] = DecodeRune(s.substr(i));
    // A real U+FFFD takes three bytes in UTF-8, so the length test lets it through to be copied.
    // Stepping by 1 moves on even if len is 0.
    if (r == kRuneError && len <= 1) {
      out += "\\ufffd";
      i += 1;
      continue;
    }
    switch (r) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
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
      // HTML-sensitive characters and the JavaScript line separators are
      // escaped, as the usual JSON writers for web use do.
      case '<':
      case '>':
      case '&':
      case 0x2028:
      case 0x2029:
        out += fmt::format("\\u{:04x}", static_cast<uint32_t>(r));
        break;
      default:
        if (r < 0x20) {
          out += fmt::format("\\u{:04x}", static_cast<uint32_t>(r));
        } else {
          out.append(s.substr(i, len));
        }
    }
    i += len;
  }
  out += '"';
  return out;
}

}  // namespace base

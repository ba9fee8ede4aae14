#include "update/state_reader.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <iterator>
#include <map>
#include <vector>

#include "base/parallel.h"
#include "base/unicode.h"

namespace update {

namespace {

// Reads the text EncodeState writes, in one pass straight into the record:
// the members it writes in any order, each once, any blanks between tokens,
// the keys of "files" in ascending byte order. Anything else (other names or
// letter cases, repeats, other types, numbers other than plain integers)
// makes it give up, never decide: the general rules then read the text.
class QuickStateReader {
 public:
  explicit QuickStateReader(std::string_view text)
      : p_(text.data()), end_(text.data() + text.size()) {}

  bool Read(State& out) {
    return members(out, [&] { return files(out.Files); });
  }

  // As Read, but the files are only found, not read: they must be the last
  // member (EncodeState puts them there), and `files` is left viewing what
  // is between their braces.
  bool ReadHeader(StateHeader& out, std::string_view& files) {
    return members(out, [&] {
      if (!take('{')) return false;
      // The files' closing brace is the one before the text's last.
      const char* close = end_;
      for (int braces = 0; braces < 2; ++braces) {
        while (close > p_ && isBlank(close[-1])) --close;
        if (close == p_ || close[-1] != '}') return false;
        --close;
      }
      files = std::string_view(p_, close);
      p_ = close + 1;
      return true;
    });
  }

  // The files object's entries from here to the end of the text, with a
  // comma after the last when `more`; fn(path, entry) for each, in order,
  // until it returns false. The keys must ascend; `first` and `last` are
  // set to the first and last key read.
  enum class Entries { kAll, kStopped, kUnreadable };
  template <typename Fn>
  Entries ReadEntries(bool more, std::string& first, std::string& last, const Fn& fn) {
    FileState f;
    blanks();
    if (p_ == end_) return more ? Entries::kUnreadable : Entries::kAll;
    for (bool any = false;; any = true) {
      if (!string(key_) || !take(':')) return Entries::kUnreadable;
      if (!any) {
        first = key_;
      } else if (!(last < key_)) {
        return Entries::kUnreadable;
      }
      last.swap(key_);
      f = FileState{};
      if (!entry(f)) return Entries::kUnreadable;
      if (!fn(last, f)) return Entries::kStopped;
      bool comma = take(',');
      blanks();
      if (p_ == end_) return comma == more ? Entries::kAll : Entries::kUnreadable;
      if (!comma) return Entries::kUnreadable;
    }
  }

 private:
  // The top-level object; `files` reads the value of "files".
  template <typename FilesFn>
  bool members(StateHeader& out, const FilesFn& files) {
    std::string* strings[] = {&out.Version, &out.Channel, &out.ManifestSHA, &out.Launch};
    constexpr std::string_view kNames[] = {"version", "channel", "manifestSha256", "launch",
                                           "files"};
    unsigned seen = 0;
    if (!take('{')) return false;
    if (!take('}')) {
      do {
        if (!string(key_) || !take(':')) return false;
        size_t i = std::ranges::find(kNames, key_) - std::begin(kNames);
        if (i == std::size(kNames) || (seen & (1u << i))) return false;
        seen |= 1u << i;
        if (!(i < std::size(strings) ? string(*strings[i]) : files())) return false;
      } while (take(','));
      if (!take('}')) return false;
    }
    blanks();
    return p_ == end_;
  }

  static bool isBlank(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }

  bool files(std::map<std::string, FileState>& files) {
    if (!take('{')) return false;
    if (take('}')) return true;
    do {
      if (!string(key_) || !take(':')) return false;
      if (!files.empty() && !(files.rbegin()->first < key_)) return false;
      auto it = files.emplace_hint(files.end(), key_, FileState{});
      if (!entry(it->second)) return false;
    } while (take(','));
    return take('}');
  }

  bool entry(FileState& f) {
    unsigned seen = 0;
    if (!take('{')) return false;
    if (take('}')) return true;
    do {
      if (!string(key_) || !take(':')) return false;
      unsigned bit = key_ == "size" ? 1 : key_ == "mtime" ? 2 : key_ == "sha256" ? 4 : 0;
      if (bit == 0 || (seen & bit)) return false;
      seen |= bit;
      if (bit == 4) {
        if (!string(key_)) return false;
        f.SHA256.assign(key_);
      } else if (!integer(bit == 1 ? f.Size : f.ModTime)) {
        return false;
      }
    } while (take(','));
    return take('}');
  }

  void blanks() {
    while (p_ < end_ && isBlank(*p_)) ++p_;
  }

  bool take(char c) {
    blanks();
    if (p_ == end_ || *p_ != c) return false;
    ++p_;
    return true;
  }

  // -?(0|[1-9][0-9]*) within 64 bits.
  bool integer(int64_t& out) {
    blanks();
    const char* start = p_;
    if (p_ < end_ && *p_ == '-') ++p_;
    const char* digits = p_;
    while (p_ < end_ && *p_ >= '0' && *p_ <= '9') ++p_;
    if (p_ == digits || (*digits == '0' && p_ - digits > 1)) return false;
    auto [q, ec] = std::from_chars(start, p_, out);
    return ec == std::errc() && q == p_;
  }

  bool string(std::string& out) {
    if (!take('"')) return false;
    out.clear();
    while (true) {
      const char* run = p_;
      while (p_ < end_ && kPlain[static_cast<unsigned char>(*p_)]) ++p_;
      out.append(run, p_);
      if (p_ == end_) return false;
      unsigned char c = *p_;
      if (c == '"') {
        ++p_;
        return true;
      }
      if (c == '\\') {
        if (!escape(out)) return false;
      } else if (c < 0x20) {
        return false;
      } else {
        auto [r, len] = base::DecodeRune(std::string_view(p_, end_));
        if (r == base::kRuneError && len <= 1) return false;
        out.append(p_, len);
        p_ += len;
      }
    }
  }

  bool escape(std::string& out) {
    if (end_ - p_ < 2) return false;
    char e = p_[1];
    p_ += 2;
    switch (e) {
      case '"':
      case '\\':
      case '/':
        out += e;
        return true;
      case 'b':
        out += '\b';
        return true;
      case 'f':
        out += '\f';
        return true;
      case 'n':
        out += '\n';
        return true;
      case 'r':
        out += '\r';
        return true;
      case 't':
        out += '\t';
        return true;
      case 'u':
        break;
      default:
        return false;
    }
    char32_t r = 0;
    if (!hex4(r) || (r >= 0xDC00 && r <= 0xDFFF)) return false;
    if (r >= 0xD800 && r <= 0xDBFF) {
      char32_t low = 0;
      if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') return false;
      p_ += 2;
      if (!hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
      r = 0x10000 + ((r - 0xD800) << 10) + (low - 0xDC00);
    }
    base::AppendRune(out, r);
    return true;
  }

  bool hex4(char32_t& r) {
    if (end_ - p_ < 4) return false;
    for (int i = 0; i < 4; ++i, ++p_) {
      char c = *p_;
      int d = c >= '0' && c <= '9'   ? c - '0'
              : c >= 'a' && c <= 'f' ? c - 'a' + 10
              : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                     : -1;
      if (d < 0) return false;
      r = r * 16 + static_cast<char32_t>(d);
    }
    return true;
  }

  // String bytes taken as they are: printable ASCII but the quote and the
  // backslash.
  static constexpr auto kPlain = [] {
    std::array<bool, 256> t{};
    for (int c = 0x20; c < 0x80; ++c) t[c] = c != '"' && c != '\\';
    return t;
  }();

  const char* p_;
  const char* end_;
  std::string key_;  // reused for every key: one allocation, not one per key
};

}  // namespace

bool DecodeStateQuick(std::string_view text, State& out) {
  return QuickStateReader(text).Read(out);
}

namespace {

// Where the files' text is cut for reading on several threads: each piece
// but the first starts where EncodeState starts a file's line. Only the
// text decides, so every pass over the same text cuts it alike.
std::vector<std::string_view> StatePieces(std::string_view files, size_t threads,
                                          size_t pieceBytes) {
  // A few pieces per thread even out their speeds.
  size_t want = std::min(files.size() / std::max<size_t>(pieceBytes, 1) + 1, threads * 4);
  std::vector<std::string_view> pieces;
  size_t begin = 0;
  for (size_t k = 1; k < want; ++k) {
    size_t at = files.find("\n  \"", std::max(begin, files.size() / want * k));
    if (at == std::string_view::npos) break;
    at += 3;  // the key's opening quote
    pieces.push_back(files.substr(begin, at - begin));
    begin = at;
  }
  pieces.push_back(files.substr(begin));
  return pieces;
}

}  // namespace

bool ReadStateHeader(std::string_view text, StateHeader& out, std::string_view& files) {
  files = text.substr(text.size());  // no files: none, at the text's end
  return QuickStateReader(text).ReadHeader(out, files);
}

bool ForEachStateFile(
    std::string_view files, size_t threads,
    const std::function<bool(size_t worker, const std::string& path, const FileState& f)>& fn,
    size_t* count, size_t pieceBytes) {
  std::vector<std::string_view> pieces = StatePieces(files, threads, pieceBytes);
  struct Read {
    std::string first, last;
    size_t count = 0;
  };
  std::vector<Read> reads(pieces.size());
  std::atomic<bool> stop = false;  // the other threads' pieces end early too
  auto all =
      base::ParallelFor(pieces.size(), threads, [&](size_t i, size_t worker) -> base::Status {
        Read& r = reads[i];
        auto got = QuickStateReader(pieces[i]).ReadEntries(
            i + 1 < pieces.size(), r.first, r.last,
            [&](const std::string& path, const FileState& f) {
              ++r.count;
              if (stop.load(std::memory_order_relaxed) || !fn(worker, path, f)) {
                stop = true;
                return false;
              }
              return true;
            });
        if (got != QuickStateReader::Entries::kAll) {
          stop = true;
          return base::Fail(base::Error("stopped"));
        }
        return {};
      });
  if (!all) return false;
  size_t n = 0;
  for (size_t i = 0; i < reads.size(); ++i) {
    // Each piece's keys ascend; so must they across the joins.
    if (i > 0 && reads[i].count > 0 && !(reads[i - 1].last < reads[i].first)) return false;
    n += reads[i].count;
  }
  if (count) *count = n;
  return true;
}

}  // namespace update

/*
 * Decodes a published version's manifest from JSON and checks its rules, either over a whole
 * Manifest in memory or file by file as the text is read. Both checks run CheckPath and
 * CheckChunks on a file by itself and look for clashes between lower-cased paths. The streaming
 * check keeps just those paths and hands each file on before the rest is known, so its results
 * count only once it returns success.
 */
#include "manifest/manifest.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <unordered_set>

#include "base/sha256.h"
#include "base/unicode.h"

namespace manifest {

using base::Errorf;
using base::Fail;
using base::Quote;

namespace {

constexpr char kDigits[] = "0123456789abcdef";

// A lower-case hex digit's value, or -1.
constexpr std::array<int8_t, 256> kHexValue = [] {
  std::array<int8_t, 256> t{};
  // Zero is the value of the digit '0', so every other character needs -1 to count as invalid;
  // upper-case letters keep it too.
  t.fill(-1);
  for (int i = 0; i < 16; ++i) t[static_cast<unsigned char>(kDigits[i])] = static_cast<int8_t>(i);
  return t;
}();

}  // namespace

void HexHash::assign(std::string_view s) {
  // Filled aside, so that a bad digit halfway through leaves bytes_ untouched. "3f" gives hi 3 and
  // lo 15, hence the byte 3 << 4 | 15 = 63.
  Bytes b{};
  bool hash = s.size() == 64;
  for (size_t i = 0; hash && i < 32; ++i) {
    int hi = kHexValue[static_cast<unsigned char>(s[2 * i])];
    int lo = kHexValue[static_cast<unsigned char>(s[2 * i + 1])];
    hash = hi >= 0 && lo >= 0;
    b[i] = static_cast<uint8_t>(hi << 4 | lo);
  }
  if (hash) {
    clear();
    bytes_ = b;
    tag_ = kBytes;
    return;
  }
  // `s` may be this hash's own text: it is copied before anything is freed.
  std::string* t = s.empty() ? nullptr : new std::string(s);
  clear();
  // The pointer itself is the tag, told from kEmpty and kBytes by being above 1. Empty text
  // allocates nothing and stays kEmpty.
  if (t) tag_ = reinterpret_cast<uintptr_t>(t);
}

HexHash::Text HexHash::text() const {
  Text t;
  if (tag_ == kBytes) {
    for (size_t i = 0; i < 32; ++i) {
      t.digits_[2 * i] = kDigits[bytes_[i] >> 4];
      t.digits_[2 * i + 1] = kDigits[bytes_[i] & 15];
    }
    t.size_ = 64;
  } else {
    // Points at this hash's own string, so the Text must not be used once the hash is given a new
    // value. Null for an empty hash, whose view then has size 0.
    t.heap_ = heapText();
  }
  return t;
}

size_t HexHash::size() const {
  if (tag_ == kBytes) return 64;
  const std::string* t = heapText();
  return t ? t->size() : 0;
}

base::Result<Manifest> DecodeManifest(std::string_view data) {
  Manifest m;
  if (auto s = base::DecodeJson(data, m); !s) return Fail(s.error());
  return m;
}

base::Result<Manifest> DecodeManifest(const base::JsonReader& read) {
  Manifest m;
  auto r = base::DecodeJsonFrom(read, base::JsonSlot{&m, base::JsonOpsFor<Manifest>(), ""});
  if (r.error) return Fail(*r.error);
  return m;
}

namespace {

// A file's chunks are valid and add up to its size, and its hash is one.
base::Status CheckChunks(const File& f) {
  int64_t sum = 0;
  bool overflow = false;
  for (const Chunk& c : f.Chunks) {
    if (!c.Hash.bytes() || c.Size <= 0) return Fail(Errorf("{}: bad chunk", f.Path));
    // A wrapped sum could still equal Size: INT64_MAX + 2 gives INT64_MIN + 1. The flag, once set,
    // stays set and stops further adding.
    overflow = overflow || __builtin_add_overflow(sum, c.Size, &sum);
  }
  // Each chunk adds at least 1, so a file without chunks must have Size 0 and a negative Size
  // can't match.
  if (overflow || sum != f.Size || !f.SHA256.bytes()) {
    return Fail(Errorf("{}: chunk sizes don't add up", f.Path));
  }
  return {};
}

// What ForEachFile reads of a manifest: every member of a Manifest, so that
// a member of the wrong type fails it as it fails decoding.
struct FileStream {
  int64_t Format = 0;
  std::string Version, Channel, Created, Launch;
  int64_t TotalSize = 0;
  base::JsonEach<File> Files;
};

}  // namespace
}  // namespace manifest

// Stands outside namespace manifest, as a specialization of a base template must, and before
// ForEachFile, which needs it to decode a FileStream.
template <>
struct base::JsonFields<manifest::FileStream> {
  static constexpr auto fields =
      std::make_tuple(base::JsonField("format", &manifest::FileStream::Format),
                      base::JsonField("version", &manifest::FileStream::Version),
                      base::JsonField("channel", &manifest::FileStream::Channel),
                      base::JsonField("created", &manifest::FileStream::Created),
                      base::JsonField("launch", &manifest::FileStream::Launch),
                      base::JsonField("totalSize", &manifest::FileStream::TotalSize),
                      base::JsonField("files", &manifest::FileStream::Files));
};

namespace manifest {

base::Status ForEachFile(const base::JsonReader& read, const std::function<void(File&)>& each,
                         const std::function<void()>& restart) {
  FileStream m;
  std::optional<base::Error> bad;  // the first file that broke a rule
  // The lower-cased paths end to end, for the rules between files: two
  // allocations instead of two per file.
  std::string lower;
  std::vector<size_t> ends;
  m.Files.restart = [&] {
    bad.reset();
    lower.clear();
    ends.clear();
    restart();
  };
  m.Files.each = [&](File& f) {
    // A broken file doesn't end the read: a later "files" member may replace this list, and a
    // decoding or format error found further on is reported first.
    if (bad) return;
    base::Status s = CheckPath(f.Path);
    if (s) s = CheckChunks(f);
    if (!s) {
      bad = s.error();
      return;
    }
    // Recorded before each(f), which takes a non-const File and may change its path.
    lower += base::ToLower(f.Path);
    ends.push_back(lower.size());
    each(f);
  };
  auto r = base::DecodeJsonFrom(read, base::JsonSlot{&m, base::JsonOpsFor<FileStream>(), ""});
  if (r.error) return Fail(*r.error);
  if (m.Format != 1) return Fail(Errorf("manifest format {} not supported", m.Format));
  if (bad) return Fail(*bad);
  // Views are cut only after the last append, since growing `lower` could move its characters.
  // Paths "A" and "b/c" give "ab/c" with ends 1 and 4, hence substr(0, 1) and substr(1, 3).
  std::vector<std::string_view> names;
  names.reserve(ends.size());
  for (size_t i = 0, at = 0; i < ends.size(); at = ends[i++])
    names.push_back(std::string_view(lower).substr(at, ends[i] - at));
  std::sort(names.begin(), names.end());
  if (auto d = std::adjacent_find(names.begin(), names.end()); d != names.end())
    return Fail(Errorf("duplicate path {}", Quote(*d)));
  for (std::string_view name : names) {
    if (auto owner = TempNameOf(name);
        owner && std::binary_search(names.begin(), names.end(), *owner))
      return Fail(Errorf("{}: name is the temporary name of another file of this version", name));
  }
  if (!m.Launch.empty()) return CheckPath(m.Launch);
  return {};
}

base::Status ForEachFile(std::string_view text, const std::function<void(File&)>& each,
                         const std::function<void()>& restart) {
  auto read = [&](char* buf, size_t n) -> base::Result<size_t> {
    // `text` is this call's own view and shrinks with each read; once it is used up, the length is
    // 0.
    size_t len = std::min(n, text.size());
    std::memcpy(buf, text.data(), len);
    text.remove_prefix(len);
    return len;
  };
  return ForEachFile(read, each, restart);
}

base::Status Manifest::Validate() const {
  if (Format != 1) return Fail(Errorf("manifest format {} not supported", Format));
  std::unordered_set<std::string> seen;
  seen.reserve(Files.size());
  for (const File& f : Files) {
    if (auto s = CheckPath(f.Path); !s) return s;
    if (!seen.insert(base::ToLower(f.Path)).second) {
      return Fail(Errorf("duplicate path {}", Quote(f.Path)));
    }
    if (auto s = CheckChunks(f); !s) return s;
  }
  // Checked before anything is downloaded: never rebuild one file onto another.
  for (const File& f : Files) {
    // Needs a variable of its own, as `owner` is a view into it. The loop is a second one because
    // an owner may be listed after its temporary name.
    std::string lower = base::ToLower(f.Path);
    if (auto owner = TempNameOf(lower); owner && seen.contains(std::string(*owner))) {
      return Fail(Errorf("{}: name is the temporary name of another file of this version", f.Path));
    }
  }
  if (!Launch.empty()) {
    if (auto s = CheckPath(Launch); !s) return s;
  }
  return {};
}

std::optional<std::string_view> TempNameOf(std::string_view lowerPath) {
  // The bare suffix names no owner, hence <=. "game.exe.shnew" has 14 characters and loses 6,
  // leaving "game.exe".
  if (lowerPath.size() <= kTempSuffix.size() || !lowerPath.ends_with(kTempSuffix))
    return std::nullopt;
  return lowerPath.substr(0, lowerPath.size() - kTempSuffix.size());
}

base::Status CheckPath(std::string_view path) {
  auto bad = [&] { return Fail(Errorf("bad file path {}", Quote(path))); };
  if (path.empty() || path.front() == '/') return bad();
  // Windows forbids these in names or gives them a meaning of their own, as in "C:/x". A tab
  // passes.
  for (char c : path) {
    switch (c) {
      case '\\':
      case ':':
      case '*':
      case '?':
      case '"':
      case '<':
      case '>':
      case '|':
      case '\0':
        return bad();
      default:
        break;
    }
  }
  size_t start = 0;
  while (true) {
    size_t end = path.find('/', start);
    std::string_view el =
        path.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    // empty() comes first because back() needs a character. Windows drops trailing dots and
    // spaces, so "b." would reach the file "b". In "a/" the last element starts at index 2, the
    // end of the path, and is empty.
    if (el.empty() || el == "." || el == ".." || el.back() == '.' || el.back() == ' ') return bad();
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return {};
}

bool IsHash(std::string_view s) {
  if (s.size() != 64) return false;
  int ok = 0;
  // -1 has every bit set, so one bad character makes `ok` -1 for good, while values 0 to 15 leave
  // the sign bit clear.
  for (char c : s) ok |= kHexValue[static_cast<unsigned char>(c)];
  return ok >= 0;
}

std::string SHA256Hex(std::string_view data) { return base::Sha256HexOf(data); }

std::string ChunkKey(std::string_view hash) {
  std::string key = "chunks/";
  key.append(hash.substr(0, 2));
  key.push_back('/');
  key.append(hash);
  return key;
}

}  // namespace manifest

// The manifest of one published version: its files, each as a list of
// content-addressed chunks; the path rules every caller applies before a
// path touches the disk; and the small hash helpers of the formats.
// All functions are stateless and may run on any thread.
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/json.h"

namespace manifest {

// A SHA-256 as the formats spell it, 64 lower-case hex digits, held as its
// 32 bytes: a large game has a record per chunk and per file, and the digits
// were most of their memory. Text of any other form (what no valid manifest
// holds) is kept on the heap as it came, so that it reads back as it came.
// Orders and compares as its text does.
class HexHash {
 public:
  using Bytes = std::array<uint8_t, 32>;  // base::Digest

  // The text, held in place: valid while this object lives.
  class Text {
   public:
    std::string_view view() const {
      return heap_ ? std::string_view(*heap_) : std::string_view(digits_, size_);
    }
    operator std::string_view() const { return view(); }

   private:
    friend class HexHash;
    char digits_[64];
    size_t size_ = 0;
    const std::string* heap_ = nullptr;
  };

  HexHash() = default;
  HexHash(std::string_view s) { assign(s); }
  HexHash(const std::string& s) : HexHash(std::string_view(s)) {}
  HexHash(const char* s) : HexHash(std::string_view(s)) {}
  HexHash(const HexHash& o) : bytes_(o.bytes_), tag_(o.tag_) {
    if (const std::string* t = o.heapText())
      tag_ = reinterpret_cast<uintptr_t>(new std::string(*t));
  }
  HexHash(HexHash&& o) noexcept : bytes_(o.bytes_), tag_(std::exchange(o.tag_, kEmpty)) {}
  HexHash& operator=(const HexHash& o) {
    if (this != &o) *this = HexHash(o);
    return *this;
  }
  HexHash& operator=(HexHash&& o) noexcept {
    if (this != &o) {
      clear();
      bytes_ = o.bytes_;
      tag_ = std::exchange(o.tag_, kEmpty);
    }
    return *this;
  }
  ~HexHash() { clear(); }

  void assign(std::string_view s);

  Text text() const;
  std::string str() const { return std::string(text().view()); }
  operator std::string() const { return str(); }
  size_t size() const;
  bool empty() const { return tag_ == kEmpty; }
  std::string substr(size_t pos, size_t n = std::string_view::npos) const {
    return std::string(text().view().substr(pos, n));
  }
  // The hash's bytes; null when the text isn't a hash.
  const Bytes* bytes() const { return tag_ == kBytes ? &bytes_ : nullptr; }

  friend bool operator==(const HexHash& a, const HexHash& b) {
    if (a.tag_ == kBytes || b.tag_ == kBytes) return a.tag_ == b.tag_ && a.bytes_ == b.bytes_;
    return a.text().view() == b.text().view();
  }
  friend bool operator==(const HexHash& a, const Bytes& b) {
    return a.tag_ == kBytes && a.bytes_ == b;
  }
  friend bool operator==(const HexHash& a, std::string_view b) { return a.text().view() == b; }
  friend bool operator==(const HexHash& a, const std::string& b) {
    return a == std::string_view(b);
  }
  friend bool operator==(const HexHash& a, const char* b) { return a == std::string_view(b); }
  friend std::strong_ordering operator<=>(const HexHash& a, const HexHash& b) {
    if (a.tag_ == kBytes && b.tag_ == kBytes) return a.bytes_ <=> b.bytes_;
    return a.text().view() <=> b.text().view();
  }

 private:
  // tag_: empty, the bytes above, or else the std::string holding any other text.
  static constexpr uintptr_t kEmpty = 0, kBytes = 1;
  const std::string* heapText() const {
    return tag_ > kBytes ? reinterpret_cast<const std::string*>(tag_) : nullptr;
  }
  void clear() {
    delete heapText();
    tag_ = kEmpty;
  }

  Bytes bytes_{};
  uintptr_t tag_ = kEmpty;
};

struct Chunk {
  HexHash Hash;      // SHA-256 of the content, 64 lower-case hex digits
  int64_t Size = 0;  // bytes of content, at least 1
  // Bytes of its blob on the server ("storedSize"), what downloading it
  // costs; 0 where the publisher didn't say.
  int64_t StoredSize = 0;
};

struct File {
  std::string Path;  // relative to the game folder, slash-separated
  int64_t Size = 0;
  HexHash SHA256;
  std::vector<Chunk> Chunks;  // consecutive, in file order
};

struct Manifest {
  int64_t Format = 0;
  std::string Version;
  std::string Channel;
  std::string Created;
  std::string Launch;  // the game's executable, relative; may be empty
  int64_t TotalSize = 0;
  std::vector<File> Files;

  // The first rule the manifest breaks, with the launcher's messages.
  base::Status Validate() const;
};

// Decodes manifest JSON (no validation). Errors are the decoder's.
base::Result<Manifest> DecodeManifest(std::string_view data);
// The same for a text handed out piece by piece (base::DecodeJsonFrom).
base::Result<Manifest> DecodeManifest(const base::JsonReader& read);

// The files of a manifest one at a time, for a caller that needs each of
// them once: a large game's manifest runs to megabytes decoded. Reads the
// text that `read` hands out as DecodeManifest reads it and checks it as
// Validate does, handing each file to `each` as soon as it is read and
// passes; `restart` is called where the files start (again, should the
// member repeat: the last one wins). Fails where decoding or Validate would
// (the message may differ); whatever was handed on is then void.
base::Status ForEachFile(const base::JsonReader& read, const std::function<void(File&)>& each,
                         const std::function<void()>& restart);
// The same for a text in memory.
base::Status ForEachFile(std::string_view text, const std::function<void(File&)>& each,
                         const std::function<void()>& restart);

// Accepts one relative, slash-separated path or rejects it with
// "bad file path {}" with the path as Quote gives it. Accepted paths stay inside the folder they
// join.
base::Status CheckPath(std::string_view path);

// A rebuilt file waits beside its target under the target's path followed
// by this suffix until every file of the run is ready.
inline constexpr std::string_view kTempSuffix = ".shnew";

// For a lower-cased path that ends in kTempSuffix, the lower-cased path whose
// temporary name it is; nothing otherwise. A game holding both can't be
// installed: the rebuilt bytes of one would land on the other.
std::optional<std::string_view> TempNameOf(std::string_view lowerPath);

// 64 characters, each 0-9 or a-f.
bool IsHash(std::string_view s);

// SHA-256 of `data` as 64 lower-case hex digits.
std::string SHA256Hex(std::string_view data);

// "chunks/<first two hex digits>/<hash>": the blob's path on the server.
std::string ChunkKey(std::string_view hash);

}  // namespace manifest

template <>
struct base::JsonText<manifest::HexHash> : std::true_type {};
template <>
struct base::JsonFields<manifest::Chunk> {
  static constexpr auto fields = std::make_tuple(
      base::JsonField("h", &manifest::Chunk::Hash), base::JsonField("s", &manifest::Chunk::Size),
      base::JsonField("storedSize", &manifest::Chunk::StoredSize));
};
template <>
struct base::JsonFields<manifest::File> {
  static constexpr auto fields =
      std::make_tuple(base::JsonField("path", &manifest::File::Path),
                      base::JsonField("size", &manifest::File::Size),
                      base::JsonField("sha256", &manifest::File::SHA256),
                      base::JsonField("chunks", &manifest::File::Chunks));
};
template <>
struct base::JsonFields<manifest::Manifest> {
  static constexpr auto fields =
      std::make_tuple(base::JsonField("format", &manifest::Manifest::Format),
                      base::JsonField("version", &manifest::Manifest::Version),
                      base::JsonField("channel", &manifest::Manifest::Channel),
                      base::JsonField("created", &manifest::Manifest::Created),
                      base::JsonField("launch", &manifest::Manifest::Launch),
                      base::JsonField("totalSize", &manifest::Manifest::TotalSize),
                      base::JsonField("files", &manifest::Manifest::Files));
};

// The manifest of one published version: its files, each as a list of
// content-addressed chunks; the path rules every caller applies before a
// path touches the disk; and the small hash helpers of the formats.
// All functions are stateless and may run on any thread.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"

namespace manifest {

// A SHA-256 as hex text. A large game has a record per chunk and per file,
// and a heap block per hash was most of its manifest's memory: 64
// characters are held in place. Text of any other length (or starting with a NUL) is what no valid
// manifest holds; it is kept on the heap, so that it reads back as it came.
// Reads as a std::string_view (valid while the object stays where it is) or
// a std::string.
class HexHash {
 public:
  HexHash() { std::memset(buf_, 0, sizeof buf_); }
  HexHash(std::string_view s) : HexHash() { assign(s); }
  HexHash(const std::string& s) : HexHash(std::string_view(s)) {}
  HexHash(const char* s) : HexHash(std::string_view(s)) {}
  HexHash(const HexHash& o) : HexHash(o.view()) {}
  HexHash(HexHash&& o) noexcept {
    std::memcpy(buf_, o.buf_, sizeof buf_);
    if (!o.held()) o.set(nullptr);
  }
  HexHash& operator=(const HexHash& o) {
    if (this != &o) assign(o.view());
    return *this;
  }
  HexHash& operator=(HexHash&& o) noexcept {
    if (this != &o) {
      clear();
      std::memcpy(buf_, o.buf_, sizeof buf_);
      if (!o.held()) o.set(nullptr);
    }
    return *this;
  }
  ~HexHash() { clear(); }

  void assign(std::string_view s);

  std::string_view view() const {
    if (held()) return {buf_, kLen};
    const std::string* t = text();
    return t ? std::string_view(*t) : std::string_view();
  }
  operator std::string_view() const { return view(); }
  operator std::string() const { return std::string(view()); }
  size_t size() const { return view().size(); }
  bool empty() const { return view().empty(); }
  std::string substr(size_t pos, size_t n = std::string_view::npos) const {
    return std::string(view().substr(pos, n));
  }

  friend bool operator==(const HexHash& a, std::string_view b) { return a.view() == b; }

 private:
  static constexpr size_t kLen = 64;
  // buf_[0] is NUL when the text isn't held in place; the pointer to it
  // (null: empty) is then stored behind that byte.
  static constexpr size_t kPtrAt = alignof(std::string*);
  bool held() const { return buf_[0] != '\0'; }
  std::string* text() const {
    std::string* t;
    std::memcpy(&t, buf_ + kPtrAt, sizeof t);
    return t;
  }
  void set(std::string* t) {
    buf_[0] = '\0';
    std::memcpy(buf_ + kPtrAt, &t, sizeof t);
  }
  void clear() {
    if (!held()) delete text();
    set(nullptr);
  }

  alignas(std::string*) char buf_[kLen];
};

struct Chunk {
  HexHash Hash;      // SHA-256 of the content, 64 lower-case hex digits
  int64_t Size = 0;  // bytes of content, at least 1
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
  static constexpr auto fields = std::make_tuple(base::JsonField("h", &manifest::Chunk::Hash),
                                                 base::JsonField("s", &manifest::Chunk::Size));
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

#include "manifest/blob.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <memory>

#include "base/sha256.h"
#include "manifest/manifest.h"

namespace manifest {
namespace {

struct Decompressor {
  struct Free {
    void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
  };
  std::unique_ptr<libdeflate_decompressor, Free> d{libdeflate_alloc_decompressor()};
};

// Exact inflate with zlib, bounded to `limit` bytes of output. Used when the
// fast path can't give the result itself, so that errors say what went wrong.
base::Result<std::string> InflateBounded(std::string_view in, size_t limit) {
  z_stream zs{};
  if (inflateInit2(&zs, -15) != Z_OK) return base::Fail(base::Error("inflate: out of memory"));
  std::string out(limit, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  zs.avail_in = static_cast<uInt>(in.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(limit);
  int rc = Z_OK;
  while (rc == Z_OK && zs.avail_out > 0) rc = inflate(&zs, Z_NO_FLUSH);
  std::string msg = zs.msg ? zs.msg : "";
  size_t produced = limit - zs.avail_out;
  inflateEnd(&zs);
  if (rc == Z_STREAM_END || (rc == Z_OK && zs.avail_out == 0)) {
    out.resize(produced);  // ended, or cut at the bound
    return out;
  }
  if (rc == Z_BUF_ERROR) return base::Fail(base::Error("unexpected EOF"));
  return base::Fail(base::Errorf("corrupt DEFLATE stream: {}", msg.empty() ? "invalid data" : msg));
}

}  // namespace

base::Result<std::string> DecodeBlob(std::string blob, std::string_view hash, int64_t size) {
  if (blob.empty()) return base::Fail(base::Error("empty chunk blob"));
  std::string_view shortHash = hash.substr(0, 12);
  std::string content;
  unsigned type = static_cast<unsigned char>(blob[0]);
  if (type == 0) {
    blob.erase(0, 1);
    content = std::move(blob);
  } else if (type == 1) {
    std::string_view payload = std::string_view(blob).substr(1);
    // DEFLATE expands at most 1032-fold: the output buffer is sized by the
    // bytes that arrived, never by the size the manifest claims alone.
    constexpr uint64_t kMaxRatio = 1032;
    uint64_t bound = static_cast<uint64_t>(payload.size()) * kMaxRatio + 64;
    size_t limit = static_cast<size_t>(
        std::min<uint64_t>(size < 0 ? 0 : static_cast<uint64_t>(size) + 1, bound));
    // One per call: it costs nothing measurable beside the inflating, and a
    // per-thread object with a destructor isn't safe with mingw-w64
    // (docs/conventions.md).
    Decompressor fast;
    size_t inUsed = 0, outUsed = 0;
    auto rc = LIBDEFLATE_BAD_DATA;
    // The output needs no zeroing first: only what the decoder wrote is kept.
    // The bound is `limit`, not the count handed to the operation, which
    // libstdc++ 12 may make larger.
    content.resize_and_overwrite(limit, [&](char* out, size_t) {
      if (fast.d) {
        rc = libdeflate_deflate_decompress_ex(fast.d.get(), payload.data(), payload.size(), out,
                                              limit, &inUsed, &outUsed);
      }
      return rc == LIBDEFLATE_SUCCESS ? outUsed : 0;
    });
    if (rc != LIBDEFLATE_SUCCESS) {
      auto slow = InflateBounded(payload, limit);
      if (!slow) return base::Fail(base::Wrapf(slow.error(), "chunk {}", shortHash));
      content = std::move(*slow);
    }
  } else {
    return base::Fail(base::Errorf("chunk {}: unknown blob type {}", shortHash, type));
  }
  if (static_cast<int64_t>(content.size()) != size) {
    return base::Fail(base::Errorf("chunk {}: {} bytes, want {}", shortHash, content.size(), size));
  }
  if (SHA256Hex(content) != hash)
    return base::Fail(base::Errorf("chunk {}: hash mismatch", shortHash));
  return content;
}

struct BlobStream::Impl {
  std::string shortHash;
  std::string hash;
  uint64_t want = 0;  // the chunk's size
  int type = -1;      // until the first byte
  bool ended = false;
  bool inflating = false;
  z_stream zs{};
  std::string content;  // at most want + 1 bytes
  uint64_t stored = 0;  // type 0: content bytes seen, kept or not
  base::Sha256 sha;

  ~Impl() {
    if (inflating) inflateEnd(&zs);
  }

  base::Status Inflate(std::string_view in) {
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    zs.avail_in = static_cast<uInt>(in.size());
    // One more byte than the chunk has proves an excess; nothing past it is made.
    const size_t bound = static_cast<size_t>(want) + 1;
    while (zs.avail_in > 0 && !ended && content.size() < bound) {
      constexpr size_t kStep = 64 << 10;
      size_t old = content.size();
      size_t room = std::min(kStep, bound - old);
      content.resize(old + room);
      zs.next_out = reinterpret_cast<Bytef*>(content.data() + old);
      zs.avail_out = static_cast<uInt>(room);
      int rc = inflate(&zs, Z_NO_FLUSH);
      size_t made = room - zs.avail_out;
      content.resize(old + made);
      sha.Update(content.data() + old, made);
      if (rc == Z_STREAM_END) {
        ended = true;
      } else if (rc != Z_OK && rc != Z_BUF_ERROR) {
        std::string msg = zs.msg ? zs.msg : "invalid data";
        return base::Fail(base::Errorf("chunk {}: corrupt DEFLATE stream: {}", shortHash, msg));
      }
    }
    return {};
  }
};

BlobStream::BlobStream(std::string_view hash, int64_t size) : impl_(std::make_unique<Impl>()) {
  impl_->hash = std::string(hash);
  impl_->shortHash = std::string(hash.substr(0, 12));
  impl_->want = size < 0 ? 0 : static_cast<uint64_t>(size);
  // The chunk's size, or a modest first buffer for an absurd claim: the
  // content then grows with what really arrives.
  impl_->content.reserve(static_cast<size_t>(std::min<uint64_t>(impl_->want + 1, 4 << 20)));
}

BlobStream::~BlobStream() = default;

base::Status BlobStream::Feed(std::string_view piece) {
  Impl& s = *impl_;
  if (piece.empty()) return {};
  if (s.type < 0) {
    s.type = static_cast<unsigned char>(piece[0]);
    piece.remove_prefix(1);
    if (s.type == 1) {
      if (inflateInit2(&s.zs, -15) != Z_OK) {
        return base::Fail(base::Errorf("chunk {}: inflate: out of memory", s.shortHash));
      }
      s.inflating = true;
    } else if (s.type != 0) {
      return base::Fail(base::Errorf("chunk {}: unknown blob type {}", s.shortHash, s.type));
    }
  }
  if (s.type == 1) return s.Inflate(piece);
  s.stored += piece.size();
  size_t keep = std::min<size_t>(piece.size(), s.want + 1 - s.content.size());
  s.content.append(piece.data(), keep);
  s.sha.Update(piece.data(), keep);
  return {};
}

base::Result<std::string> BlobStream::Finish() {
  Impl& s = *impl_;
  if (s.type < 0) return base::Fail(base::Error("empty chunk blob"));
  uint64_t got = s.type == 0 ? s.stored : s.content.size();
  // A stream cut short is only an error while the content is still short of
  // the bound; at the bound the count below says what is wrong.
  if (s.type == 1 && !s.ended && s.content.size() <= s.want) {
    return base::Fail(base::Errorf("chunk {}: unexpected EOF", s.shortHash));
  }
  if (got != s.want) {
    return base::Fail(base::Errorf("chunk {}: {} bytes, want {}", s.shortHash, got, s.want));
  }
  if (s.sha.FinishHex() != s.hash) {
    return base::Fail(base::Errorf("chunk {}: hash mismatch", s.shortHash));
  }
  return std::move(s.content);
}

std::string EncodeBlob(std::string_view content, int level) {
  struct Free {
    void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
  };
  std::unique_ptr<libdeflate_compressor, Free> c(libdeflate_alloc_compressor(level));
  std::string blob;
  if (c && !content.empty()) {
    // Only a result smaller than the stored form is worth keeping.
    size_t room = content.size();
    blob.resize(1 + room);
    size_t n = libdeflate_deflate_compress(c.get(), content.data(), content.size(), blob.data() + 1,
                                           room - 1);
    if (n > 0 && n + 1 < content.size() + 1) {
      blob[0] = 1;
      blob.resize(1 + n);
      return blob;
    }
  }
  blob.assign(1, '\0');
  blob.append(content);
  return blob;
}

}  // namespace manifest

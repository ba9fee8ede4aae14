#include "manifest/blob.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include "manifest/manifest.h"

namespace manifest {
namespace {

std::string RawDeflate(std::string_view data) {
  z_stream zs{};
  // Negative window bits give raw DEFLATE with no zlib header or checksum, the form a type 1
  // payload has.
  deflateInit2(&zs, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  // deflateBound() leaves enough room for the single Z_FINISH call to write the whole stream;
  // total_out then gives the length to keep.
  std::string out(deflateBound(&zs, data.size()), '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  deflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

// The blob fed to a BlobStream in pieces of `piece` bytes.
base::Result<std::string> Streamed(std::string_view blob, std::string_view hash, int64_t size,
                                   size_t piece) {
  BlobStream s(hash, size);
  for (size_t at = 0; at < blob.size(); at += piece) {
    if (auto fed = s.Feed(blob.substr(at, piece)); !fed) return base::Fail(fed.error());
  }
  return s.Finish();
}

// Whole and streamed in pieces of every awkward size, a blob decodes alike.
TEST(DecodeBlob, Cases) {
  const std::string content(1000, 'x');
  const std::string hash = SHA256Hex(content);
  const std::string shortHash = hash.substr(0, 12);
  const std::string deflated = RawDeflate(content);
  std::string flipped = std::string(1, '\0') + content;
  flipped[500] ^= 1;
  const std::string big(1500, 'x');

  struct Case {
    const char* name;
    std::string blob;
    std::string want;  // empty: decodes to content
  } cases[] = {
      {"stored", std::string(1, '\0') + content, ""},
      {"deflated", "\x01" + deflated, ""},
      {"deflated with trailing bytes", "\x01" + deflated + "junk", ""},
      {"empty", "", "empty chunk blob"},
      {"only type 0", std::string(1, '\0'), "chunk " + shortHash + ": 0 bytes, want 1000"},
      {"type 2", "\x02" + content, "chunk " + shortHash + ": unknown blob type 2"},
      {"type 255", "\xff", "chunk " + shortHash + ": unknown blob type 255"},
      {"cut short", "\x01" + deflated.substr(0, deflated.size() / 2),
       "chunk " + shortHash + ": unexpected EOF"},
      {"inflates too far", "\x01" + RawDeflate(big),
       "chunk " + shortHash + ": 1001 bytes, want 1000"},
      {"one byte altered", flipped, "chunk " + shortHash + ": hash mismatch"},
  };
  for (size_t piece : {size_t{0}, size_t{1}, size_t{7}, size_t{4096}}) {
    auto decode = [&](const std::string& blob) {
      return piece == 0 ? DecodeBlob(blob, hash, 1000) : Streamed(blob, hash, 1000, piece);
    };
    for (const auto& c : cases) {
      auto r = decode(c.blob);
      if (c.want.empty()) {
        ASSERT_TRUE(r) << c.name << " in pieces of " << piece << ": " << r.error().message();
        EXPECT_EQ(*r, content) << c.name;
      } else {
        ASSERT_FALSE(r) << c.name << " in pieces of " << piece;
        EXPECT_EQ(r.error().message(), c.want) << c.name << " in pieces of " << piece;
      }
    }
    // A corrupt stream names the decoder's complaint after the short hash.
    auto corrupt = decode(std::string("\x01\xff\xff\xff\xff", 5));
    ASSERT_FALSE(corrupt);
    EXPECT_EQ(corrupt.error().message().rfind("chunk " + shortHash + ": corrupt DEFLATE stream", 0),
              0u)
        << corrupt.error().message();
  }
}

// A streamed bomb or an absurd claim: the content stays within the bound,
// and a stored blob's excess is counted, not kept.
TEST(BlobStream, MemoryFollowsTheBoundNotTheBlob) {
  std::string bomb = "\x01" + RawDeflate(std::string(10'000'000, '\0'));
  auto r = Streamed(bomb, std::string(64, '0'), 10, 1000);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "chunk 000000000000: 11 bytes, want 10");
  auto stored =
      Streamed(std::string(1, '\0') + std::string(3000, 's'), std::string(64, '0'), 10, 100);
  ASSERT_FALSE(stored);
  EXPECT_EQ(stored.error().message(), "chunk 000000000000: 3000 bytes, want 10");
  auto absurd =
      Streamed("\x01" + RawDeflate(std::string(5000, 'a')), std::string(64, '0'), INT64_MAX, 333);
  ASSERT_FALSE(absurd);
  EXPECT_EQ(absurd.error().message(),
            "chunk 000000000000: 5000 bytes, want " + std::to_string(INT64_MAX));
}

TEST(DecodeBlob, HostileBlobNeverInflatesPastTheBound) {
  // ~10 MB of zeros compresses to a few KB; the claim of 10 bytes bounds the output.
  std::string bomb = "\x01" + RawDeflate(std::string(10'000'000, '\0'));
  // The output limit is 10 + 1 = 11 bytes. The hash is not compared here, because the size check
  // fails first.
  auto r = DecodeBlob(bomb, std::string(64, '0'), 10);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "chunk 000000000000: 11 bytes, want 10");
}

// A claim of 2^40 or 2^62 bytes for a small blob: memory follows the bytes
// that arrived, and the mismatch is an error, not an abort.
TEST(DecodeBlob, AbsurdClaimedSizeIsAnErrorNotAnAllocation) {
  std::string blob = "\x01" + RawDeflate(std::string(5000, 'a'));
  // Even INT64_MAX + 1 fits, as the sum is done in uint64_t; the limit then comes from the
  // payload, at 1032 times its size plus 64.
  for (int64_t claim : {int64_t{1} << 40, int64_t{1} << 62, INT64_MAX}) {
    auto r = DecodeBlob(blob, std::string(64, '0'), claim);
    ASSERT_FALSE(r) << claim;
    EXPECT_EQ(r.error().message(), "chunk 000000000000: 5000 bytes, want " + std::to_string(claim));
  }
}

TEST(EncodeBlob, PicksTheSmallerFormAndRoundTrips) {
  std::string text(100000, 'a');
  std::string noise;
  uint32_t x = 1;
  for (int i = 0; i < 100000; ++i) {
    x = x * 1664525 + 1013904223;
    noise.push_back(static_cast<char>(x >> 24));
  }
  for (const auto& content : {text, noise, std::string("z")}) {
    std::string blob = EncodeBlob(content);
    // For "z" the compressor gets room - 1 = 0 bytes, so it gives up and the stored form is used,
    // as for the noise.
    EXPECT_EQ(blob[0], content == text ? 1 : 0);
    EXPECT_LE(blob.size(), content.size() + 1);
    auto r = DecodeBlob(blob, SHA256Hex(content), static_cast<int64_t>(content.size()));
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(*r, content);
  }
}

}  // namespace
}  // namespace manifest

/*
 * Publishes a small game for each case, damages one aspect of the output or swaps the key, and
 * checks that Verify reports exactly the expected problems in order. Each case's function changes
 * the folder or key in place and returns a piece of text for every line it expects. The number of
 * lines must match too, so a follow-on problem that shouldn't be there fails the test as well. The
 * intact case expects no lines and is the one that checks the counts in the report.
 */
#include "tools/publish/verify.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "base/ed25519.h"
#include "manifest/latest.h"
#include "manifest/manifest.h"
#include "support/bytes.h"
#include "support/dev_key.h"
#include "support/files.h"
#include "support/system.h"
#include "support/temp_dir.h"
#include "tools/publish/publish.h"

namespace publish {
namespace {

namespace fs = std::filesystem;

// Publishes a small game with a launcher; returns the manifest.
manifest::Manifest PublishFixture(const support::TempDir& t) {
  // These 10 bytes and the 307200 of a.pak make up the total that the intact case expects. The
  // fixed seeds give the same content in every run.
  support::WriteFile(t / "game/bin/game", "#!/bin/sh\n");
  support::WriteFile(t / "game/data/a.pak",
                     support::RandomBytes(200 << 10, 1) + support::TextBytes(100 << 10, 2));
  support::WriteFile(t / "launcher", support::RandomBytes(5000, 3));
  PublishOptions o;
  o.key_file = support::DevKeyPath();
  o.game_dir = t / "game";
  o.out_dir = t / "out";
  o.channel = "main";
  o.version = "2.0";
  o.launch = "bin/game";
  o.launcher_file = t / "launcher";
  o.launcher_version = "1.5";
  o.chunks = {4096, 16384, 65536};
  auto r = Publish(o);
  // The message after `<<` is evaluated only when the expectation fails, so `error()` isn't called
  // on a success.
  EXPECT_TRUE(r.has_value()) << r.error().message();
  auto latest = manifest::Open(support::ReadFile(t / "out/channels/main/latest.json"),
                               support::DevPublicKey());
  return *manifest::DecodeManifest(support::ReadFile(t / "out/" + latest->Manifest));
}

std::string BlobPath(const support::TempDir& t, const manifest::Manifest& m, size_t file,
                     size_t chunk) {
  // `/` binds tighter than `+`, so the key is appended to the finished "out/" path.
  return t / "out/" + manifest::ChunkKey(m.Files[file].Chunks[chunk].Hash.text());
}

std::string Pointer(const support::TempDir& t) { return t / "out/channels/main/latest.json"; }

TEST(Verify, FindsEveryDamage) {
  using Damage = std::function<std::vector<std::string>(
      const support::TempDir&, const manifest::Manifest&, std::string& key)>;
  struct Case {
    const char* name;
    Damage damage;  // returns what each problem line must contain, in order
  } cases[] = {
      {"intact", [](const support::TempDir&, const manifest::Manifest&,
                    std::string&) { return std::vector<std::string>{}; }},
      {"corrupted and missing blobs",
       [](const support::TempDir& t, const manifest::Manifest& m, std::string&) {
         // The missing blob is the later chunk, because Verify reports in the manifest's order and
         // the expected lines are compared by position.
         std::string corrupt = BlobPath(t, m, 1, 2), missing = BlobPath(t, m, 1, 5);
         std::string blob = support::ReadFile(corrupt);
         // Flips one bit in the middle: the length and the first byte stay as they were, so the
         // error has to come from decoding the content.
         blob[blob.size() / 2] ^= 0x20;
         support::WriteFile(corrupt, blob);
         fs::remove(missing);
         return std::vector<std::string>{corrupt + ": chunk ",
                                         missing + ": " + support::NoSuchFileText()};
       }},
      {"blob type the launcher doesn't know",
       [](const support::TempDir& t, const manifest::Manifest& m, std::string&) {
         std::string p = BlobPath(t, m, 0, 0);
         std::string blob = support::ReadFile(p);
         // The first byte is the blob's type. The expected text also holds the first 12 characters
         // of the chunk's hash.
         blob[0] = 2;
         support::WriteFile(p, blob);
         return std::vector<std::string>{p + ": chunk " + m.Files[0].Chunks[0].Hash.substr(0, 12) +
                                         ": unknown blob type 2"};
       }},
      {"tampered pointer",
       [](const support::TempDir& t, const manifest::Manifest&, std::string&) {
         std::string text = support::ReadFile(Pointer(t));
         // The raw string keeps the backslashes: the signed text sits in latest.json as an escaped
         // string. The new version has the same length and leaves the JSON well formed, so only
         // the signature is wrong.
         const std::string from = R"(\"version\":\"2.0\")";
         text.replace(text.find(from), from.size(), R"(\"version\":\"2.1\")");
         support::WriteFile(Pointer(t), text);
         return std::vector<std::string>{Pointer(t) + ": latest.json: bad or missing signature"};
       }},
      {"another key",
       [](const support::TempDir& t, const manifest::Manifest&, std::string& key) {
         // Leaves the folder intact and replaces the key that the loop then passes to Verify. One
         // line is expected, since Verify stops at a bad signature.
         key = base::Ed25519Key::Generate()->PublicKey();
         return std::vector<std::string>{Pointer(t) + ": latest.json: bad or missing signature"};
       }},
      {"feed edited after the publish",
       [](const support::TempDir& t, const manifest::Manifest&, std::string&) {
         std::string path = t / "out/channels/main/changelog.json";
         // The pointer is not signed again, so it still describes the feed as published. Verify
         // goes on after this problem and must find nothing else.
         support::WriteFile(path, R"([{"version":"2.0","notes":"get it from evil.example"}])");
         return std::vector<std::string>{path + ": not the feed the pointer names"};
       }},
      {"manifest changed",
       [](const support::TempDir& t, const manifest::Manifest&, std::string&) {
         std::string path =
             t / "out/" +
             manifest::Open(support::ReadFile(Pointer(t)), support::DevPublicKey())->Manifest;
         std::string text = support::ReadFile(path);
         // A trailing space leaves the JSON decodable, so Verify gets past the manifest and the
         // damage shows only as the two mismatches, size first and then hash.
         support::WriteFile(path, text + " ");
         return std::vector<std::string>{
             fmt::format("{}: {} bytes, the pointer says {}", path, text.size() + 1, text.size()),
             path + ": SHA-256 differs"};
       }},
      {"launcher changed",
       [](const support::TempDir& t, const manifest::Manifest&, std::string&) {
         std::string path =
             t / "out/" +
             manifest::Open(support::ReadFile(Pointer(t)), support::DevPublicKey())->Launcher->Path;
         std::string data = support::ReadFile(path);
         // The size doesn't change, so it is the SHA-256 half of the check that has to notice.
         data[0] ^= 1;
         support::WriteFile(path, data);
         return std::vector<std::string>{path + ": size or SHA-256 differs"};
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new folder and publish for each case, so damage from one can't show up in the next.
    support::TempDir t;
    manifest::Manifest m = PublishFixture(t);
    // The blob case uses chunks 2 and 5 of the second file, so it needs at least 6 of them.
    ASSERT_GE(m.Files[1].Chunks.size(), 6u);
    std::string key = support::DevPublicKey();
    auto want = c.damage(t, m, key);
    VerifyReport r = Verify(t / "out", "main", key);
    // Must be an ASSERT: the loop below indexes `r.problems` by the positions of `want`.
    ASSERT_EQ(r.problems.size(), want.size()) << (r.problems.empty() ? "" : r.problems[0]);
    for (size_t i = 0; i < want.size(); ++i) {
      // Compared with the system's separators: on Windows the lines join the
      // output folder and the file's name with "/".
      EXPECT_NE(support::SystemPath(r.problems[i]).find(support::SystemPath(want[i])),
                std::string::npos)
          << r.problems[i];
    }
    if (want.empty()) {
      EXPECT_EQ(r.version, "2.0");
      // The launcher is not among the manifest's files, so it adds neither to this count nor to
      // the bytes: 10 + 307200 = 307210.
      EXPECT_EQ(r.files, 2u);
      EXPECT_EQ(r.bytes, static_cast<int64_t>(10 + (300 << 10)));
    }
  }
}

}  // namespace
}  // namespace publish

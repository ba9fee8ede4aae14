#include "tools/publish/publish.h"

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <set>

#include "base/ed25519.h"
#include "base/fs.h"
#include "base/sha256.h"
#include "manifest/blob.h"
#include "manifest/latest.h"
#include "manifest/manifest.h"
#include "support/bytes.h"
#include "support/dev_key.h"
#include "support/files.h"
#include "support/system.h"
#include "support/temp_dir.h"
#include "tools/publish/history.h"
#include "tools/publish/publish_test.h"
#include "tools/publish/verify.h"

namespace publish {

std::shared_ptr<void> heldByCase;

namespace {

namespace fs = std::filesystem;

const ChunkSizes kTestChunks{4096, 16384, 65536};

// A small game with the cases that matter: a pack of many chunks, two equal
// files, an empty file, a non-ASCII path.
void MakeGame(const std::string& dir) {
  support::WriteFile(dir + "/bin/game", "#!/bin/sh\necho game\n");
  support::WriteFile(dir + "/data/world.pak",
                     support::RandomBytes(600 << 10, 1) + support::TextBytes(600 << 10, 2));
  std::string same = support::RandomBytes(50 << 10, 3);
  support::WriteFile(dir + "/data/copy1.bin", same);
  support::WriteFile(dir + "/data/copy2.bin", same);
  support::WriteFile(dir + "/empty.txt", "");
  support::WriteFile(dir +
                         "/\xC3\x9C"
                         "ber/stra\xC3\x9F"
                         "e.txt",
                     support::TextBytes(3000, 4));
}

PublishOptions Options(const std::string& game, const std::string& out,
                       const std::string& version = "1.0.0") {
  PublishOptions o;
  o.key_file = support::DevKeyPath();
  o.game_dir = game;
  o.out_dir = out;
  o.channel = "main";
  o.version = version;
  o.launch = "bin/game";
  o.chunks = kTestChunks;
  return o;
}

struct Published {
  manifest::Latest latest;
  manifest::Manifest m;
  std::string manifest_text;
};

Published Load(const std::string& out) {
  Published p;
  auto latest = manifest::Open(support::ReadFile(out + "/channels/main/latest.json"),
                               support::DevPublicKey());
  EXPECT_TRUE(latest.has_value()) << (latest ? "" : latest.error().message());
  if (!latest) return p;
  p.latest = *latest;
  p.manifest_text = support::ReadFile(out + "/" + latest->Manifest);
  auto m = manifest::DecodeManifest(p.manifest_text);
  EXPECT_TRUE(m.has_value());
  if (m) p.m = *m;
  return p;
}

// Every blob file under chunks/, by path, with its file identity and
// modification time.
std::map<std::string, std::pair<uint64_t, int64_t>> Blobs(const std::string& out) {
  std::map<std::string, std::pair<uint64_t, int64_t>> blobs;
  for (const auto& e : fs::recursive_directory_iterator(out + "/chunks")) {
    if (!e.is_regular_file()) continue;
    auto info = base::RealFS().Stat(e.path().string());
    EXPECT_TRUE(info) << e.path();
    if (info) blobs[e.path().string()] = {info->ino, info->mtime_ns};
  }
  return blobs;
}

std::set<std::string> ChunksOf(const manifest::Manifest& m, const std::string& path) {
  std::set<std::string> out;
  for (const auto& f : m.Files) {
    if (f.Path == path) {
      for (const auto& c : f.Chunks) out.insert(c.Hash);
    }
  }
  return out;
}

TEST(Publish, RoundTrip) {
  support::TempDir t;
  MakeGame(t / "game");
  support::WriteFile(t / "notes.md", "# 1.0.0\n\n- **New** harbor\n");
  support::WriteFile(t / "launcher.bin", support::RandomBytes(7000, 9));
  auto o = Options(t / "game", t / "out");
  o.notes_file = t / "notes.md";
  o.date = "1 May 2024";
  o.launcher_file = t / "launcher.bin";
  o.launcher_version = "1.2.0";
  auto sum = Publish(o);
  ASSERT_TRUE(sum.has_value()) << sum.error().message();

  VerifyReport report = Verify(t / "out", "main", support::DevPublicKey());
  EXPECT_TRUE(report.problems.empty()) << report.problems.front();
  EXPECT_EQ(report.files, 6u);

  Published p = Load(t / "out");
  ASSERT_TRUE(p.m.Validate().has_value());
  EXPECT_EQ(p.latest.Version, "1.0.0");
  EXPECT_EQ(p.latest.Manifest, "manifests/" + manifest::SHA256Hex(p.manifest_text) + ".json");
  EXPECT_EQ(p.latest.ManifestSize, static_cast<int64_t>(p.manifest_text.size()));
  EXPECT_TRUE(
      p.manifest_text.starts_with(R"({"format":1,"version":"1.0.0","channel":"main","created":")"));
  EXPECT_EQ(p.manifest_text.find('\n'), std::string::npos);
  EXPECT_EQ(p.m.Launch, "bin/game");
  // RFC 3339 in UTC to the second: 2024-05-01T09:30:00Z.
  const std::string shape = "dddd-dd-ddTdd:dd:ddZ";
  ASSERT_EQ(p.m.Created.size(), shape.size()) << p.m.Created;
  for (size_t i = 0; i < shape.size(); ++i) {
    EXPECT_TRUE(shape[i] == 'd' ? std::isdigit(static_cast<unsigned char>(p.m.Created[i])) != 0
                                : p.m.Created[i] == shape[i])
        << p.m.Created;
  }
  EXPECT_EQ(p.latest.Published, p.m.Created);
  auto envelope = nlohmann::json::parse(support::ReadFile(t / "out/channels/main/latest.json"));
  EXPECT_EQ(envelope["keyId"], base::Sha256HexOf(support::DevPublicKey()).substr(0, 16));
  EXPECT_EQ(nlohmann::json::parse(envelope["signed"].get<std::string>())["maxInFlight"], 64);
  std::vector<std::string> paths;
  int64_t total = 0;
  for (const auto& f : p.m.Files) {
    paths.push_back(f.Path);
    total += f.Size;
    // Every file comes back byte for byte from its blobs.
    std::string rebuilt;
    for (const auto& c : f.Chunks) {
      const std::string blob = support::ReadFile(t / "out/" + manifest::ChunkKey(c.Hash.text()));
      EXPECT_EQ(c.StoredSize, static_cast<int64_t>(blob.size())) << f.Path;
      auto content = manifest::DecodeBlob(blob, c.Hash.text(), c.Size);
      ASSERT_TRUE(content.has_value()) << f.Path << ": " << content.error().message();
      rebuilt += *content;
    }
    EXPECT_EQ(rebuilt, support::ReadFile(t / "game/" + f.Path)) << f.Path;
    EXPECT_EQ(manifest::SHA256Hex(rebuilt), f.SHA256);
  }
  EXPECT_EQ(paths, (std::vector<std::string>{"bin/game", "data/copy1.bin", "data/copy2.bin",
                                             "data/world.pak", "empty.txt",
                                             "\xC3\x9C"
                                             "ber/stra\xC3\x9F"
                                             "e.txt"}));
  EXPECT_EQ(p.latest.TotalSize, total);
  EXPECT_EQ(p.m.TotalSize, total);
  EXPECT_TRUE(p.m.Files[4].Chunks.empty());
  // Equal chunks are stored once: the two copies share their blobs.
  EXPECT_EQ(ChunksOf(p.m, "data/copy1.bin"), ChunksOf(p.m, "data/copy2.bin"));
  EXPECT_EQ(Blobs(t / "out").size(), sum->unique_chunks);
  EXPECT_LT(sum->unique_chunks, sum->chunks);
  // Text compresses: some blobs are DEFLATE, and the blob bytes shrink.
  EXPECT_LT(sum->blob_bytes, sum->unique_bytes);

  ASSERT_TRUE(p.latest.Launcher.has_value());
  EXPECT_EQ(p.latest.Launcher->Version, "1.2.0");
  EXPECT_EQ(p.latest.Launcher->Size, 7000);
  EXPECT_EQ(support::ReadFile(t / "out/" + p.latest.Launcher->Path),
            support::ReadFile(t / "launcher.bin"));

  // The pointer vouches for the feed it was published with and opens the
  // channel's order of releases.
  std::string feedText = support::ReadFile(t / "out/channels/main/changelog.json");
  EXPECT_EQ(p.latest.ChangelogSHA256, manifest::SHA256Hex(feedText));
  EXPECT_EQ(p.latest.ChangelogSize, static_cast<int64_t>(feedText.size()));
  EXPECT_EQ(p.latest.Sequence, 1);
  EXPECT_EQ(sum->sequence, 1);
  auto feed = nlohmann::json::parse(feedText);
  EXPECT_EQ(
      feed,
      nlohmann::json::parse(
          R"([{"version":"1.0.0","date":"1 May 2024","notes":"# 1.0.0\n\n- **New** harbor\n"}])"));
  // No temporary file is left behind.
  for (const auto& e : fs::recursive_directory_iterator(t / "out")) {
    EXPECT_EQ(e.path().filename().string().find(".part"), std::string::npos) << e.path();
  }
}

TEST(Publish, MaxInFlightZeroLeavesTheMemberOut) {
  support::TempDir t;
  MakeGame(t / "game");
  auto o = Options(t / "game", t / "out");
  o.max_in_flight = 0;
  ASSERT_TRUE(Publish(o).has_value());
  auto envelope = nlohmann::json::parse(support::ReadFile(t / "out/channels/main/latest.json"));
  auto pointer = nlohmann::json::parse(envelope["signed"].get<std::string>());
  EXPECT_FALSE(pointer.contains("maxInFlight")) << pointer.dump();
  EXPECT_TRUE(pointer.contains("totalSize"));
}

TEST(Publish, SecondVersionReusesChunksAndLeavesBlobsAlone) {
  support::TempDir t;
  MakeGame(t / "game");
  auto first = Publish(Options(t / "game", t / "out"));
  ASSERT_TRUE(first.has_value()) << first.error().message();
  auto blobsBefore = Blobs(t / "out");
  Published v1 = Load(t / "out");

  std::string pak = support::ReadFile(t / "game/data/world.pak");
  pak.insert(pak.size() / 2, "a patch in the middle of the pack");
  support::WriteFile(t / "game/data/world.pak", pak);
  auto second = Publish(Options(t / "game", t / "out", "1.1.0"));
  ASSERT_TRUE(second.has_value()) << second.error().message();
  Published v2 = Load(t / "out");
  EXPECT_EQ(v2.latest.Version, "1.1.0");

  auto oldChunks = ChunksOf(v1.m, "data/world.pak");
  auto newChunks = ChunksOf(v2.m, "data/world.pak");
  size_t fresh = 0;
  for (const auto& h : newChunks) fresh += oldChunks.count(h) == 0;
  EXPECT_GE(fresh, 1u);
  EXPECT_LE(fresh, 3u) << "of " << newChunks.size();
  EXPECT_EQ(second->new_chunks, fresh);

  auto blobsAfter = Blobs(t / "out");
  EXPECT_EQ(blobsAfter.size(), blobsBefore.size() + fresh);
  for (const auto& [path, id] : blobsBefore) {
    ASSERT_TRUE(blobsAfter.contains(path)) << path;
    EXPECT_EQ(blobsAfter[path].first, id.first) << path << " was rewritten";
    EXPECT_EQ(blobsAfter[path].second, id.second) << path << " was touched";
  }
  // A chunk stored by the first release weighs in the second as its blob does.
  for (const auto& f : v2.m.Files) {
    for (const auto& c : f.Chunks) {
      EXPECT_EQ(c.StoredSize,
                static_cast<int64_t>(fs::file_size(t / "out/" + manifest::ChunkKey(c.Hash.text()))))
          << f.Path;
    }
  }
  // The old manifest stays for clients still on it.
  EXPECT_TRUE(fs::exists(t / "out/" + v1.latest.Manifest));
  // Both releases are in the channel's history, oldest first.
  auto history = ParseHistory(support::ReadFile(t / "out/channels/main/releases.json"));
  ASSERT_TRUE(history.has_value()) << history.error().message();
  ASSERT_EQ(history->size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    const manifest::Latest& l = (i == 0 ? v1 : v2).latest;
    EXPECT_EQ(l.Sequence, static_cast<int64_t>(i + 1));
    EXPECT_EQ((*history)[i],
              (Release{l.Version, l.Manifest, l.ManifestSHA256, *l.Sequence, l.Published}));
  }
  // Without notes the pointer vouches for the feed as served: an empty one
  // the first publish made, kept by the second.
  EXPECT_EQ(support::ReadFile(t / "out/channels/main/changelog.json"), "[]\n");
  for (const Published* v : {&v1, &v2}) {
    EXPECT_EQ(v->latest.ChangelogSHA256, manifest::SHA256Hex("[]\n"));
    EXPECT_EQ(v->latest.ChangelogSize, 3);
  }
  EXPECT_TRUE(Verify(t / "out", "main", support::DevPublicKey()).problems.empty());
}

// Every file under `dir` with its content and modification time.
std::map<std::string, std::pair<std::string, int64_t>> Tree(const std::string& dir) {
  std::map<std::string, std::pair<std::string, int64_t>> tree;
  if (!fs::exists(dir)) return tree;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    auto info = base::RealFS().Stat(e.path().string());
    tree[e.path().string()] = {e.is_regular_file() ? support::ReadFile(e.path().string()) : "/",
                               info ? info->mtime_ns : 0};
  }
  return tree;
}

TEST(Publish, ReleasesFollowTheChannelsKeyAndVersionUnlessTold) {
  support::TempDir t;
  MakeGame(t / "game");
  ASSERT_TRUE(Publish(Options(t / "game", t / "out", "1.0.0")).has_value());
  const std::string otherKey = t / "other.pem";
  support::WriteFile(otherKey, base::Ed25519Key::Generate()->Pem());
  struct Case {
    const char* name;
    std::string version;
    std::function<void(PublishOptions&)> set;
    std::string want;  // error text, or empty for success
    int64_t sequence = 0;
  } cases[] = {
      {"same version", "1.0.0", [](PublishOptions&) {},
       "version \"1.0.0\" is not newer than \"1.0.0\", the current version of channel main; "
       "give --allow-older"},
      {"older version", "0.9.0", [](PublishOptions&) {},
       "version \"0.9.0\" is not newer than \"1.0.0\""},
      {"older, meant", "0.9.0", [](PublishOptions& o) { o.allow_older = true; }, "", 2},
      {"another key", "1.1.0", [&](PublishOptions& o) { o.key_file = otherKey; },
       "channel main is signed by another key (keyId " +
           base::Sha256HexOf(support::DevPublicKey()).substr(0, 16) + ", this key is "},
      {"another key, meant", "1.1.0",
       [&](PublishOptions& o) {
         o.key_file = otherKey;
         o.new_key = true;
       },
       "", 3},
      // The new key now signs the channel; the development key is the other one.
      {"back to the first key", "1.2.0", [](PublishOptions&) {}, "is signed by another key"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto o = Options(t / "game", t / "out", c.version);
    c.set(o);
    auto before = Tree(t / "out");
    auto r = Publish(o);
    if (!c.want.empty()) {
      ASSERT_FALSE(r.has_value());
      EXPECT_NE(r.error().message().find(c.want), std::string::npos) << r.error().message();
      EXPECT_EQ(Tree(t / "out"), before);
      continue;
    }
    ASSERT_TRUE(r.has_value()) << r.error().message();
    EXPECT_EQ(r->sequence, c.sequence);
    EXPECT_EQ(r->key_changed, o.new_key);
    auto key = LoadKey(o.key_file);
    auto l =
        manifest::Open(support::ReadFile(t / "out/channels/main/latest.json"), key->PublicKey());
    ASSERT_TRUE(l.has_value()) << l.error().message();
    EXPECT_EQ(l->Version, c.version);
    EXPECT_EQ(l->Sequence, c.sequence);
  }
  // The key's message says what it means for the launchers in the field.
  auto r = Publish(Options(t / "game", t / "out", "1.2.0"));
  ASSERT_FALSE(r.has_value());
  EXPECT_NE(r.error().message().find("every launcher built with that key will refuse this release "
                                     "and stay on \"1.1.0\""),
            std::string::npos)
      << r.error().message();
  // A pointer that can't be read says nothing about key, version or order:
  // no release follows it blindly.
  const std::string pointer = t / "out/channels/main/latest.json";
  support::WriteFile(pointer, R"({"signed":"{\"version\":")");
  r = Publish(Options(t / "game", t / "out", "2.0.0"));
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(support::SystemPath(r.error().message()).starts_with(support::SystemPath(pointer)))
      << r.error().message();
  EXPECT_EQ(support::ReadFile(pointer), R"({"signed":"{\"version\":")");
}

// Download sizes as the launcher would see them: the blobs of the chunks
// that `from` lacks, read from the output folder.
std::pair<uint64_t, size_t> Downloads(const std::string& out, const manifest::Manifest& to,
                                      const manifest::Manifest* from) {
  std::set<std::string> have, need;
  if (from) {
    for (const auto& f : from->Files)
      for (const auto& c : f.Chunks) have.insert(c.Hash);
  }
  for (const auto& f : to.Files)
    for (const auto& c : f.Chunks)
      if (!have.contains(c.Hash)) need.insert(c.Hash);
  uint64_t bytes = 0;
  for (const auto& h : need) bytes += fs::file_size(out + "/" + manifest::ChunkKey(h));
  return {bytes, need.size()};
}

TEST(Publish, DryRunWritesNothingAndForeseesWhatPlayersDownload) {
  support::TempDir t;
  MakeGame(t / "game");
  // Into a folder that doesn't exist yet: still nothing is made.
  auto dry = Options(t / "game", t / "none");
  dry.dry_run = true;
  dry.launcher_file = t / "game/bin/game";
  dry.launcher_version = "1.0";
  ASSERT_TRUE(Publish(dry).has_value());
  EXPECT_FALSE(fs::exists(t / "none"));

  ASSERT_TRUE(Publish(Options(t / "game", t / "out", "1.0.0")).has_value());
  Published v1 = Load(t / "out");
  std::string pak = support::ReadFile(t / "game/data/world.pak");
  pak.replace(100, 50000, support::RandomBytes(50000, 7));
  support::WriteFile(t / "game/data/world.pak", pak);
  ASSERT_TRUE(Publish(Options(t / "game", t / "out", "1.1.0")).has_value());
  Published v2 = Load(t / "out");
  support::WriteFile(t / "game/data/extra.bin", support::RandomBytes(90000, 8));

  auto before = Tree(t / "out");
  auto o = Options(t / "game", t / "out", "1.2.0");
  o.dry_run = true;
  o.notes_file = t / "notes.md";
  o.date = "today";
  support::WriteFile(*o.notes_file, "notes");
  auto preview = Publish(o);
  ASSERT_TRUE(preview.has_value()) << preview.error().message();
  EXPECT_EQ(Tree(t / "out"), before);
  EXPECT_EQ(preview->sequence, 3);
  EXPECT_GT(preview->new_chunks, 0u);

  // The real publish writes the blobs the dry run sized, and the preview
  // matches what a launcher on each earlier version would fetch.
  o.dry_run = false;
  auto real = Publish(o);
  ASSERT_TRUE(real.has_value()) << real.error().message();
  EXPECT_EQ(real->blob_bytes, preview->blob_bytes);
  EXPECT_EQ(real->new_chunks, preview->new_chunks);
  Published v3 = Load(t / "out");
  const auto& p = preview->preview;
  ASSERT_EQ(p.from.size(), 2u);
  EXPECT_EQ(p.from[0].version, "1.1.0");
  EXPECT_EQ(p.from[1].version, "1.0.0");
  for (const auto& [d, m] : {std::pair{&p.from[0], &v2.m}, std::pair{&p.from[1], &v1.m}}) {
    SCOPED_TRACE(d->version);
    EXPECT_TRUE(d->known);
    EXPECT_EQ((std::pair{d->bytes, d->blobs}), Downloads(t / "out", v3.m, m));
  }
  EXPECT_EQ((std::pair{p.fresh_bytes, p.fresh_blobs}), Downloads(t / "out", v3.m, nullptr));
  EXPECT_LT(p.from[0].bytes, p.from[1].bytes);  // 1.1.0 already has the new pack
  EXPECT_EQ(real->preview.from.size(), 2u);
}

TEST(Publish, SameInputSameOutputWhateverTheWorkerCount) {
  support::TempDir t;
  MakeGame(t / "game");
  auto one = Options(t / "game", t / "a");
  one.jobs = 1;
  auto four = Options(t / "game", t / "b");
  four.jobs = 4;
  ASSERT_TRUE(Publish(one).has_value());
  ASSERT_TRUE(Publish(four).has_value());

  auto manifestWithoutTime = [](const std::string& out) {
    auto j = nlohmann::ordered_json::parse(Load(out).manifest_text);
    j.erase("created");
    return j.dump();
  };
  EXPECT_EQ(manifestWithoutTime(t / "a"), manifestWithoutTime(t / "b"));
  auto contents = [](const std::string& out) {
    std::map<std::string, std::string> m;
    for (const auto& [path, id] : Blobs(out)) m[path.substr(out.size())] = support::ReadFile(path);
    return m;
  };
  EXPECT_EQ(contents(t / "a"), contents(t / "b"));
}

TEST(Publish, BadInputsNameTheFileAndWriteNoPointer) {
  std::vector<BadInput> cases = {
      {"another file's temporary name",
       [](const support::TempDir& t, PublishOptions&) {
         support::WriteFile(t / "game/data/world.pak.shnew", "x");
       },
       "\"data/world.pak.shnew\" is the launcher's temporary name for \"data/world.pak\""},
      {"launch path not a file",
       [](const support::TempDir&, PublishOptions& o) { o.launch = "bin/missing"; },
       "launch path \"bin/missing\" is not a file"},
      {"launch path a folder", [](const support::TempDir&, PublishOptions& o) { o.launch = "bin"; },
       "launch path \"bin\" is not a file"},
      {"channel that isn't one folder name",
       [](const support::TempDir&, PublishOptions& o) { o.channel = "a/b"; },
       "channel \"a/b\": use letters"},
      {"version with a blank around it",
       [](const support::TempDir&, PublishOptions& o) { o.version = "1.0 "; },
       "version \"1.0 \": must be non-empty"},
      {"missing key file",
       [](const support::TempDir& t, PublishOptions& o) { o.key_file = t / "nokey.pem"; },
       "nokey.pem: " + support::NoSuchFileText()},
      {"malformed key file",
       [](const support::TempDir& t, PublishOptions& o) {
         support::WriteFile(t / "bad.pem",
                            "-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n");
         o.key_file = t / "bad.pem";
       },
       "bad.pem: not an Ed25519 private key"},
      {"missing game folder",
       [](const support::TempDir& t, PublishOptions& o) { o.game_dir = t / "nogame"; },
       "nogame: " + support::NoSuchFileText()},
      {"output inside the game",
       [](const support::TempDir& t, PublishOptions& o) { o.out_dir = t / "game/srv"; },
       "is inside the game folder"},
      {"missing notes file",
       [](const support::TempDir& t, PublishOptions& o) {
         o.notes_file = t / "nonotes.md";
         o.date = "today";
       },
       "nonotes.md: " + support::NoSuchFileText()},
      {"notes without a date",
       [](const support::TempDir& t, PublishOptions& o) {
         support::WriteFile(t / "notes.md", "x");
         o.notes_file = t / "notes.md";
       },
       "both a notes file and a date"},
      {"feed that doesn't parse",
       [](const support::TempDir& t, PublishOptions& o) {
         support::WriteFile(t / "notes.md", "x");
         support::WriteFile(t / "out/channels/main/changelog.json", R"({"version":"1.0"})");
         o.notes_file = t / "notes.md";
         o.date = "today";
       },
       "channels/main/changelog.json: changelog: "},
      {"history that doesn't parse",
       [](const support::TempDir& t, PublishOptions&) {
         support::WriteFile(t / "out/channels/main/releases.json", "[1]");
       },
       "channels/main/releases.json: releases.json: "},
      {"missing launcher",
       [](const support::TempDir& t, PublishOptions& o) {
         o.launcher_file = t / "nolauncher";
         o.launcher_version = "1.0";
       },
       "nolauncher: " + support::NoSuchFileText()},
  };
  AddSystemBadInputs(cases);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    support::TempDir t;
    MakeGame(t / "game");
    auto o = Options(t / "game", t / "out");
    c.setup(t, o);
    std::string feedBefore = support::ReadFile(t / "out/channels/main/changelog.json");
    auto r = Publish(o);
    ASSERT_FALSE(r.has_value());
    EXPECT_NE(r.error().message().find(c.want), std::string::npos) << r.error().message();
    EXPECT_FALSE(fs::exists(t / "out/channels/main/latest.json"));
    EXPECT_EQ(support::ReadFile(t / "out/channels/main/changelog.json"), feedBefore);
    heldByCase.reset();
  }
}

}  // namespace
}  // namespace publish

// Planning alone, against a real game folder: no server, no Updater.
#include "update/plan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>

#include "fixtures/fault_fs.h"
#include "support/bytes.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace update {
namespace {

using support::RandomBytes;

// A manifest entry for `content`, cut into chunks of `chunk` bytes.
manifest::File Entry(const std::string& path, const std::string& content, size_t chunk = 64) {
  manifest::File f{path, static_cast<int64_t>(content.size()), manifest::SHA256Hex(content), {}};
  for (size_t off = 0; off < content.size(); off += chunk) {
    std::string piece = content.substr(off, chunk);
    f.Chunks.push_back({manifest::SHA256Hex(piece), static_cast<int64_t>(piece.size())});
  }
  return f;
}

class Planning : public ::testing::Test {
 protected:
  std::string Game() const { return dir_.path().string() + "/game"; }
  std::string Staging() const { return dir_.path().string() + "/staging"; }
  void Put(const std::string& path, const std::string& content) {
    support::WriteFile(Game() + "/" + path, content);
  }
  void Record(const std::string& path, const std::string& content) {
    state_.Files[path] =
        FileState{static_cast<int64_t>(content.size()), 0, manifest::SHA256Hex(content)};
  }
  Plan Make(const manifest::Manifest& next, const manifest::Manifest* installed = nullptr,
            bool verify = false, base::FileSystem& fs = base::RealFS()) {
    PlanInput in;
    in.next = &next;
    in.installed = installed;
    in.state = &state_;
    in.game_dir = Game();
    in.staging = Staging();
    in.verify = verify;
    in.trusted = [this](const std::string& p) { return trusted_.contains(p); };
    auto plan = MakePlan(fs, in);
    EXPECT_TRUE(plan) << plan.error().message();
    return plan ? std::move(*plan) : Plan{};
  }

  support::TempDir dir_;
  State state_;
  std::set<std::string> trusted_;  // paths whose state entry matches the disk
};

TEST_F(Planning, DecidesEveryFileOfTheNewVersion) {
  struct Case {
    std::string name;
    std::optional<std::string> onDisk;   // what the game folder holds
    std::optional<std::string> inState;  // what the state says it holds
    bool trusted;
    FileAction want, wantVerify;  // without and with a repair
  };
  const std::string next = RandomBytes(300, 1);
  std::string damaged = next;
  damaged[150] ^= 1;
  const Case cases[] = {
      {"current", next, next, true, FileAction::kUpToDate, FileAction::kAdopt},
      {"changed", RandomBytes(300, 2), RandomBytes(300, 2), true, FileAction::kRebuild,
       FileAction::kRebuild},
      {"new", std::nullopt, std::nullopt, false, FileAction::kRebuild, FileAction::kRebuild},
      {"touched", next, next, false, FileAction::kAdopt, FileAction::kAdopt},
      {"damaged", damaged, next, false, FileAction::kRebuild, FileAction::kRebuild},
      {"unlisted", next, std::nullopt, false, FileAction::kAdopt, FileAction::kAdopt},
      {"missing", std::nullopt, next, false, FileAction::kRebuild, FileAction::kRebuild},
      {"shorter", next.substr(0, 299), std::nullopt, false, FileAction::kRebuild,
       FileAction::kRebuild},
  };
  manifest::Manifest m;
  for (const Case& c : cases) {
    m.Files.push_back(Entry(c.name + ".bin", next));
    if (c.onDisk) Put(c.name + ".bin", *c.onDisk);
    if (c.inState) Record(c.name + ".bin", *c.inState);
    if (c.trusted) trusted_.insert(c.name + ".bin");
  }
  for (bool verify : {false, true}) {
    Plan plan = Make(m, nullptr, verify);
    ASSERT_EQ(plan.actions.size(), std::size(cases));
    std::vector<std::string> rebuilt;
    for (const auto* f : plan.rebuild) rebuilt.push_back(f->Path);
    std::vector<std::string> wantRebuilt;
    for (size_t i = 0; i < std::size(cases); ++i) {
      const Case& c = cases[i];
      FileAction want = verify ? c.wantVerify : c.want;
      EXPECT_EQ(plan.actions[i], want) << c.name << (verify ? " (repair)" : "");
      EXPECT_EQ(plan.adopted.contains(c.name + ".bin"), want == FileAction::kAdopt) << c.name;
      if (want == FileAction::kRebuild) wantRebuilt.push_back(c.name + ".bin");
    }
    EXPECT_EQ(rebuilt, wantRebuilt);
    EXPECT_EQ(plan.UpToDate(), static_cast<int>(std::size(cases) - wantRebuilt.size()));
    const FileState& adopted = plan.adopted.at("touched.bin");
    EXPECT_EQ(adopted.Size, 300);
    EXPECT_EQ(adopted.SHA256, manifest::SHA256Hex(next));
  }
}

// A file may change between the look at its size and the read of its bytes:
// only the bytes read decide, so a file that no longer hashes right is
// rebuilt, never adopted with the size seen before. Files are hashed largest
// first; each later file here is larger, yet the plan keeps manifest order.
TEST_F(Planning, FileChangedBeforeItIsReadIsRebuilt) {
  using Change = std::function<void(const std::string& path, const std::string& content)>;
  struct Case {
    std::string name;
    Change change;  // as the file is opened
  };
  const Case cases[] = {
      {"grown", [](const std::string& p, const std::string& c) { support::WriteFile(p, c + "x"); }},
      {"steady", nullptr},
      {"shrunk",
       [](const std::string& p, const std::string& c) { support::WriteFile(p, c.substr(1)); }},
      {"rewritten",
       [](const std::string& p, std::string c) {
         c.back() ^= 1;
         support::WriteFile(p, c);
       }},
      {"vanished", [](const std::string& p, const std::string&) { std::filesystem::remove(p); }},
  };
  manifest::Manifest m;
  std::vector<std::string> content;
  std::vector<std::string> wantRebuilt;
  for (size_t i = 0; i < std::size(cases); ++i) {
    content.push_back(RandomBytes(100 * (i + 1), 30 + i));
    m.Files.push_back(Entry(cases[i].name + ".bin", content[i]));
    if (cases[i].change) wantRebuilt.push_back(cases[i].name + ".bin");
  }
  fixtures::FaultFS fs;
  fs.hook = [&](const std::string& op, const std::string& path) -> std::optional<base::Error> {
    for (size_t i = 0; i < std::size(cases); ++i) {
      if (op == "open" && cases[i].change && path == Game() + "/" + cases[i].name + ".bin")
        cases[i].change(path, content[i]);
    }
    return std::nullopt;
  };
  for (bool verify : {false, true}) {
    for (size_t i = 0; i < std::size(cases); ++i) Put(cases[i].name + ".bin", content[i]);
    Plan plan = Make(m, nullptr, verify, fs);
    ASSERT_EQ(plan.actions.size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
      bool intact = !cases[i].change;
      EXPECT_EQ(plan.actions[i], intact ? FileAction::kAdopt : FileAction::kRebuild)
          << cases[i].name;
      EXPECT_EQ(plan.adopted.contains(cases[i].name + ".bin"), intact) << cases[i].name;
    }
    std::vector<std::string> rebuilt;
    for (const auto* f : plan.rebuild) rebuilt.push_back(f->Path);
    EXPECT_EQ(rebuilt, wantRebuilt);
  }
}

TEST_F(Planning, DropsWhatTheNewVersionLacks) {
  manifest::Manifest m;
  m.Files.push_back(Entry("data/readme.txt", "hello"));
  m.Files.push_back(Entry("kept.bin", "kept"));
  for (const char* p : {"data/ReadMe.TXT", "gone/old.bin", "kept.bin", "../outside.bin"})
    Record(p, "x");
  Plan plan = Make(m);
  ASSERT_EQ(plan.drops.size(), 3u);
  // In byte order of the state's paths.
  EXPECT_EQ(plan.drops[0].path, "../outside.bin");
  EXPECT_EQ(plan.drops[0].action, DropAction::kForget);
  EXPECT_EQ(plan.drops[1].path, "data/ReadMe.TXT");
  EXPECT_EQ(plan.drops[1].action, DropAction::kCaseOnly);
  ASSERT_NE(plan.drops[1].renamed, nullptr);
  EXPECT_EQ(plan.drops[1].renamed->Path, "data/readme.txt");
  EXPECT_EQ(plan.drops[2].path, "gone/old.bin");
  EXPECT_EQ(plan.drops[2].action, DropAction::kDelete);
}

// Chunks come from vouched-for files of the old version, from old files
// whose bytes check out, from files found intact, or from an earlier run's
// staging folder; only the rest is downloaded, each chunk once.
TEST_F(Planning, DownloadsOnlyWhatNoFileOrStagedChunkHolds) {
  const std::string a = RandomBytes(64, 10), b = RandomBytes(64, 11), c = RandomBytes(64, 12),
                    d = RandomBytes(64, 13), e = RandomBytes(64, 14), staged = RandomBytes(40, 15),
                    fresh = RandomBytes(50, 16);
  manifest::Manifest old;
  old.Files = {Entry("vouched.bin", a + b), Entry("unvouched.bin", c + d)};
  Put("vouched.bin", a + b);
  Record("vouched.bin", a + b);
  trusted_.insert("vouched.bin");
  std::string spoilt = c + d;
  spoilt[70] ^= 1;  // the second chunk no longer checks out
  Put("unvouched.bin", spoilt);
  Record("unvouched.bin", c + d);
  Put("intact.bin", e);  // already the new version's, not yet in the state
  support::WriteFile(Staging() + "/" + manifest::SHA256Hex(staged), staged);

  manifest::Manifest next;
  next.Files = {Entry("intact.bin", e),
                Entry("rebuilt.bin", b + c + d + e + staged + fresh + staged + fresh, 64)};
  // Cut by hand: the last four pieces are chunks of their own sizes.
  auto& r = next.Files[1];
  r.Chunks.resize(4);
  for (const std::string* piece : {&staged, &fresh, &staged, &fresh})
    r.Chunks.push_back({manifest::SHA256Hex(*piece), static_cast<int64_t>(piece->size())});

  Plan plan = Make(next, &old);
  ASSERT_EQ(plan.rebuild.size(), 1u);
  auto from = [&](const std::string& piece) -> std::string {
    ChunkSource src;
    if (!plan.sources.Find(manifest::SHA256Hex(piece), src)) return "";
    return src.path.substr(Game().size() + 1) + "@" + std::to_string(src.off) + "+" +
           std::to_string(src.size);
  };
  EXPECT_EQ(from(b), "vouched.bin@64+64");
  EXPECT_EQ(from(c), "unvouched.bin@0+64");
  EXPECT_EQ(from(d), "");
  EXPECT_EQ(from(e), "intact.bin@0+64");
  EXPECT_EQ(plan.staged_chunks, 2);  // each reference
  const std::string hd = manifest::SHA256Hex(d), hfresh = manifest::SHA256Hex(fresh);
  std::vector<std::pair<std::string, int64_t>> want = {{hd, 64}, {hfresh, 50}}, got;
  std::ranges::sort(want);
  for (const ChunkToFetch& c : plan.download) got.emplace_back(c.hash().str(), c.size());
  EXPECT_EQ(got, want);
  EXPECT_EQ(plan.download_bytes, 114);
}

// A chunk that several files hold comes from the first of them: the
// installed version's files in order, a file's first copy, then files found
// intact. Paths are rewritten once for every chunk a file lends.
TEST_F(Planning, TakesTheFirstSourceOfAChunk) {
  const std::string a = RandomBytes(64, 20), b = RandomBytes(64, 21), c = RandomBytes(64, 22);
  manifest::Manifest old;
  old.Files = {Entry("first.bin", b + a + a), Entry("second.bin", a + c)};
  for (const auto& f : old.Files) {
    std::string content = f.Path == "first.bin" ? b + a + a : a + c;
    Put(f.Path, content);
    Record(f.Path, content);
    trusted_.insert(f.Path);
  }
  Put("intact.bin", c + b);
  manifest::Manifest next;
  next.Files = {Entry("intact.bin", c + b), Entry("rebuilt.bin", c + a + b + c)};

  Plan plan = Make(next, &old);
  ASSERT_EQ(plan.rebuild.size(), 1u);
  EXPECT_TRUE(plan.download.empty());
  EXPECT_EQ(plan.sources.size(), 3u);
  auto from = [&](const std::string& piece) -> std::string {
    ChunkSource src;
    if (!plan.sources.Find(manifest::SHA256Hex(piece), src)) return "";
    return src.path.substr(Game().size() + 1) + "@" + std::to_string(src.off);
  };
  EXPECT_EQ(from(a), "first.bin@64");
  EXPECT_EQ(from(b), "first.bin@0");
  EXPECT_EQ(from(c), "second.bin@64");
  EXPECT_EQ(from(RandomBytes(64, 23)), "");

  plan.sources.RewritePaths([](const std::string& p) { return p + ".moved"; });
  EXPECT_EQ(from(a), "first.bin.moved@64");
  EXPECT_EQ(from(c), "second.bin.moved@64");
}

}  // namespace
}  // namespace update

// Prune and upload on folders: four releases of a small game, pruned in
// place or mirrored to another folder.
#include "tools/publish/prune.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "support/bytes.h"
#include "support/dev_key.h"
#include "support/files.h"
#include "support/temp_dir.h"
#include "tools/publish/encode.h"
#include "tools/publish/history.h"
#include "tools/publish/layout.h"
#include "tools/publish/publish.h"
#include "tools/publish/upload.h"

namespace publish {
namespace {

namespace fs = std::filesystem;
using std::chrono::days;

// Four releases of a small game in t/srv: a file shared by all, and a pack
// of its own for each.
struct Releases {
  support::TempDir t;
  // Oldest first: index 0 is release 1.1 and index 3 is 1.4, the one the pointer names.
  std::vector<Release> history;

  Releases() {
    support::WriteFile(t / "game/bin/game", "#!/bin/sh\n");
    for (int v = 1; v <= 4; ++v) {
      // The version is the random seed, so rewriting the same path gives each release different
      // pack bytes, while bin/game keeps one shared blob.
      support::WriteFile(t / "game/data/pack",
                         support::RandomBytes(40000, static_cast<uint64_t>(v)));
      PublishOptions o;
      o.key_file = support::DevKeyPath();
      o.game_dir = t / "game";
      o.out_dir = t / "srv";
      o.channel = "main";
      o.version = fmt::format("1.{}", v);
      o.launch = "bin/game";
      o.chunks = {4096, 16384, 65536};
      auto s = Publish(o);
      EXPECT_TRUE(s.has_value()) << s.error().message();
    }
    // Read back from what Publish wrote, because the manifest names contain hashes that the test
    // can't know beforehand.
    history = ParseHistory(support::ReadFile(t / "srv/channels/main/releases.json")).value();
  }
  std::string srv() const { return t / "srv"; }

  // What only the given releases list, beside their manifests.
  std::set<std::string> OnlyIn(std::set<size_t> releases) const {
    // Chunk keys go into one set for the given releases and one for the rest. Whatever is in both,
    // such as the blob of bin/game, is dropped again, as it has to survive a prune.
    std::set<std::string> mine, others;
    for (size_t i = 0; i < history.size(); ++i) {
      auto text = support::ReadFile(t / ("srv/" + history[i].manifest));
      EXPECT_TRUE(ForEachChunkKey(text, [&](const std::string& k) {
                    (releases.contains(i) ? mine : others).insert(k);
                  }).has_value());
    }
    std::erase_if(mine, [&](const std::string& k) { return others.contains(k); });
    for (size_t i : releases) mine.insert(history[i].manifest);
    return mine;
  }

  // Every file's time set back by `age`.
  void Age(std::chrono::hours age) {
    // Changes file times only. Prune also looks at the publish times in the history, which a test
    // has to set separately.
    for (const auto& e : fs::recursive_directory_iterator(t / "srv")) {
      if (e.is_regular_file()) fs::last_write_time(e.path(), fs::last_write_time(e.path()) - age);
    }
  }

  std::set<std::string> Files() const {
    std::set<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(t / "srv")) {
      // Relative paths with forward slashes have the same form as store keys, so the two can be
      // compared directly.
      if (e.is_regular_file()) out.insert(fs::relative(e.path(), t / "srv").generic_string());
    }
    return out;
  }
};

// Returns a set so that comparisons don't depend on the order of deletion.
std::set<std::string> KeysOf(const PruneSummary& s) {
  std::set<std::string> out;
  for (const auto& o : s.deleted) out.insert(o.key);
  return out;
}

TEST(Prune, KeepsTheLastReleasesAndDeletesOnlyWhatNothingElseNeeds) {
  Releases r;
  FolderStore store(r.srv());
  const auto before = r.Files();
  const auto doomed = r.OnlyIn({0, 1});
  // Two of the entries are the manifests themselves, so more than two proves that blobs are
  // expected to go as well.
  ASSERT_GT(doomed.size(), 2u);

  // With no grace the cutoff is the moment these options are built, after the releases were
  // written, so only the count of 2 protects anything beyond the pointer's release.
  PruneOptions o{&store, 2, std::chrono::seconds(0), true};
  auto dry = Prune(o);
  ASSERT_TRUE(dry.has_value()) << dry.error().message();
  EXPECT_EQ(KeysOf(*dry), doomed);
  uint64_t bytes = 0;
  // The sizes must be summed now, while the files still exist; the real run below removes them.
  for (const auto& k : doomed) bytes += fs::file_size(r.t / ("srv/" + k));
  EXPECT_EQ(dry->bytes, bytes);
  EXPECT_EQ(r.Files(), before) << "a dry run deleted something";

  o.dry_run = false;
  auto real = Prune(o);
  ASSERT_TRUE(real.has_value()) << real.error().message();
  EXPECT_EQ(KeysOf(*real), doomed);
  std::set<std::string> left;
  // Needs both ranges sorted, which std::set guarantees.
  std::set_difference(before.begin(), before.end(), doomed.begin(), doomed.end(),
                      std::inserter(left, left.end()));
  EXPECT_EQ(r.Files(), left);
  // Run again: nothing more to do.
  auto again = Prune(o);
  ASSERT_TRUE(again.has_value());
  EXPECT_TRUE(again->deleted.empty());
}

TEST(Prune, TheGracePeriodProtectsRecentReleasesAndRecentFiles) {
  // Everything written just now: a publish may be going on, nothing goes.
  {
    Releases r;
    FolderStore store(r.srv());
    // Keep is 1, so releases 1.1 to 1.3 survive through the grace period alone.
    auto s = Prune({&store, 1, days(7)});
    ASSERT_TRUE(s.has_value()) << s.error().message();
    EXPECT_TRUE(s->deleted.empty());
  }
  // Files a month old; releases 1.1 and 1.2 published then, 1.3 a day ago.
  Releases r;
  r.Age(days(30));
  const auto now = std::chrono::system_clock::now();
  // Release 1.4 is left out: it stays anyway, as the newest and as the pointer's. 1.3 falls
  // outside keep 1 but was published one day ago, within the 7 days of grace, so it stays although
  // its files are 30 days old.
  for (size_t i = 0; i < 3; ++i)
    r.history[i].published = Rfc3339Utc(now - (i < 2 ? days(30) : days(1)));
  support::WriteFile(r.t / "srv/channels/main/releases.json", EncodeHistory(r.history));
  // A blob no manifest lists, old and new.
  const std::string stray = "chunks/00/" + std::string(64, '0');
  const std::string fresh = "chunks/11/" + std::string(64, '1');
  support::WriteFile(r.t / ("srv/" + stray), "x");
  fs::last_write_time(r.t / ("srv/" + stray),
                      fs::last_write_time(r.t / ("srv/" + stray)) - days(30));
  support::WriteFile(r.t / ("srv/" + fresh), "x");
  auto want = r.OnlyIn({0, 1});
  want.insert(stray);
  FolderStore store(r.srv());
  // Takes the same now that the publish times were computed from, so the ages are exactly 30 days
  // and 1 day.
  auto s = Prune({&store, 1, days(7), false, now});
  ASSERT_TRUE(s.has_value()) << s.error().message();
  EXPECT_EQ(KeysOf(*s), want);
  EXPECT_TRUE(fs::exists(r.t / ("srv/" + fresh)));
}

TEST(Prune, ThePointersReleaseStaysWithoutAHistory) {
  // A folder published before histories were kept.
  Releases r;
  fs::remove(r.t / "srv/channels/main/releases.json");
  // Keep is 3 below, but it counts entries of the history. Without one, only the pointer's release
  // 1.4 is held and the other three go.
  const auto want = r.OnlyIn({0, 1, 2});
  FolderStore store(r.srv());
  auto s = Prune({&store, 3, std::chrono::seconds(0)});
  ASSERT_TRUE(s.has_value()) << s.error().message();
  EXPECT_EQ(KeysOf(*s), want);
  EXPECT_TRUE(fs::exists(r.t / ("srv/" + r.history[3].manifest)));
}

TEST(Prune, WhatCantBeReadStopsItBeforeAnyDelete) {
  // Each damage returns the start of the error it must give.
  const struct {
    const char* name;
    std::function<std::string(Releases&)> damage;
  } cases[] = {
      {"history",
       [](Releases& r) {
         // The first part of the expected text is the key that KeepChannel puts in front, the
         // second comes from the parser's own error.
         support::WriteFile(r.t / "srv/channels/main/releases.json", "{");
         return std::string("channels/main/releases.json: releases.json: ");
       }},
      {"pointer",
       [](Releases& r) {
         support::WriteFile(r.t / "srv/channels/main/latest.json", "[]");
         return std::string("channels/main/latest.json: latest.json: ");
       }},
      {"kept manifest",
       [](Releases& r) {
         // Valid JSON of the wrong shape. Release 1.4 is the newest and the pointer's, so its
         // manifest is sure to be read for its blobs.
         support::WriteFile(r.t / ("srv/" + r.history[3].manifest), R"({"files":7})");
         return r.history[3].manifest + ": ";
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Releases r;
    const std::string want = c.damage(r);
    const auto before = r.Files();
    FolderStore store(r.srv());
    // These options would delete three releases from an undamaged folder, so unchanged files show
    // that the run stopped early, not that it had nothing to do.
    auto s = Prune({&store, 1, std::chrono::seconds(0)});
    ASSERT_FALSE(s.has_value());
    EXPECT_TRUE(s.error().message().starts_with(want)) << s.error().message();
    EXPECT_EQ(r.Files(), before);
  }
}

TEST(Upload, FolderToFolderInOrderOnceAndNeverHalfARelease) {
  Releases r;
  // Not part of the publish layout, so the upload must report it as ignored and leave it out of
  // its counts.
  support::WriteFile(r.t / "srv/index.html", "hello");
  FolderStore mirror(r.t / "mirror");
  // A dry run counts what it would send and sends nothing.
  UploadOptions dry{r.srv(), &mirror, 4, nullptr};
  dry.dry_run = true;
  auto preview = Upload(dry);
  ASSERT_TRUE(preview.has_value()) << preview.error().message();
  EXPECT_FALSE(fs::exists(r.t / "mirror/channels"));
  auto first = Upload({r.srv(), &mirror, 4, nullptr});
  ASSERT_TRUE(first.has_value()) << first.error().message();
  EXPECT_EQ(first->ignored, std::vector<std::string>{"index.html"});
  auto files = r.Files();
  files.erase("index.html");
  EXPECT_EQ(first->sent, files.size());
  // The mirror was still empty after the dry run, so both runs faced the same work and must count
  // the same.
  EXPECT_EQ(preview->sent, first->sent);
  EXPECT_EQ(preview->bytes_sent, first->bytes_sent);
  for (const auto& k : files) {
    EXPECT_EQ(support::ReadFile(r.t / ("mirror/" + k)), support::ReadFile(r.t / ("srv/" + k))) << k;
  }
  auto second = Upload({r.srv(), &mirror, 4, nullptr});
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(second->sent, 0u);
  EXPECT_EQ(second->skipped, files.size());

  // A pointer published later in the store is not replaced by the folder's
  // unless asked.
  const std::string later =
      R"({"signed":"{\"version\":\"9.0\",\"published\":\"2099-01-01T00:00:00Z\"}","sig":""})";
  // The year 2099 is later than the time at which the fixture published 1.4, so the mirror's
  // pointer counts as the newer one.
  support::WriteFile(r.t / "mirror/channels/main/latest.json", later);
  auto stale = Upload({r.srv(), &mirror, 4, nullptr});
  ASSERT_FALSE(stale.has_value());
  EXPECT_TRUE(stale.error().message().starts_with(
      "channels/main/latest.json: the store has a newer release (\"9.0\" published "
      "2099-01-01T00:00:00Z) than the folder (\"1.4\" published "))
      << stale.error().message();
  EXPECT_EQ(support::ReadFile(r.t / "mirror/channels/main/latest.json"), later);
  auto forced = Upload({r.srv(), &mirror, 4, nullptr, true});
  ASSERT_TRUE(forced.has_value()) << forced.error().message();
  // Only the pointer differs from the mirror by now, so it is the one object sent.
  EXPECT_EQ(forced->sent, 1u);

  // A folder missing a blob of its pointer's release sends nothing at all.
  fs::remove_all(r.t / "mirror");
  std::string blob;
  // Each call overwrites blob, which leaves the last chunk key listed by release 1.4.
  ASSERT_TRUE(ForEachChunkKey(support::ReadFile(r.t / ("srv/" + r.history[3].manifest)),
                              [&](const std::string& k) { blob = k; })
                  .has_value());
  fs::remove(r.t / ("srv/" + blob));
  auto broken = Upload({r.srv(), &mirror, 4, nullptr});
  ASSERT_FALSE(broken.has_value());
  EXPECT_EQ(broken.error().message(),
            "channels/main/latest.json: " + blob + " is missing from the folder");
  EXPECT_FALSE(fs::exists(r.t / "mirror"));
}

}  // namespace
}  // namespace publish

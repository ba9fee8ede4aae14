// The update engine against in-process doubles: a folder-serving client with
// scripted faults and a file system that fails chosen operations.
#include "update/engine_test.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <utility>

#include "fixtures/dist_builder.h"
#include "fixtures/fault_fs.h"
#include "fixtures/folder_client.h"
#include "fixtures/updater_fixture.h"
#include "manifest/blob.h"
#include "support/bytes.h"
#include "support/files.h"
#include "support/recording_ui.h"
#include "support/system.h"
#include "support/temp_dir.h"
#include "update/offline.h"
#include "update/state.h"
#include "update/updater.h"
#include "update/write_atomic.h"

namespace update {
namespace {

TEST_F(Engine, FreshInstallThenUnchangedCheckReadsNothing) {
  auto files = V1();
  fixtures::Publish(server_, "1.0.0", files, "bin/game");
  auto u = New();
  ASSERT_TRUE(Update(*u));
  ExpectInstalled(files);
  EXPECT_EQ(u->stats.FilesRebuilt, 4);
  EXPECT_EQ(u->Installed(), root_ + "/game/bin/game");
  EXPECT_EQ(u->installedVersion(), "1.0.0");
  if (!support::OnWindows()) {  // Windows has no execute bit
    EXPECT_TRUE(support::IsExecutable(root_ + "/game/bin/game"));
  }
  EXPECT_FALSE(support::Exists(root_ + "/launcher-data/staging"));
  EXPECT_NE(Log().find("installed 1.0.0"), std::string::npos);

  std::string state = ReadFile(root_ + "/launcher-data/state.json");
  EXPECT_TRUE(state.starts_with(
      "{\n \"version\": \"1.0.0\",\n \"channel\": \"main\",\n \"manifestSha256\": \""));
  EXPECT_NE(state.find("\n \"files\": {\n  \"bin/game\": {\n   \"size\": 5000,\n   \"mtime\": "),
            std::string::npos);
  EXPECT_TRUE(state.ends_with("\n  }\n }\n}"));

  // A run killed between saving the state and clearing its staging folder
  // left it behind; the up-to-date check clears it without reading content.
  support::WriteFile(root_ + "/launcher-data/staging/" + std::string(64, 'a'), "leftover");
  // A new process: one pointer fetch, no manifest, no file content read.
  auto again = New();
  int readsBefore = fs_.reads;
  ASSERT_TRUE(Update(*again));
  EXPECT_EQ(fs_.reads - readsBefore, 2);  // sequence.json and state.json, no game file
  EXPECT_EQ(client_->Requests().size(), 1u);
  EXPECT_EQ(again->stats.FilesUpToDate, 4);
  EXPECT_NE(Log().find("up to date: 1.0.0"), std::string::npos);
  EXPECT_FALSE(support::Exists(root_ + "/launcher-data/staging"));
}

// A large install is checked on several threads: every file still counts,
// whichever one changed, whether the state is in memory or read from
// state.json by a new run (which then builds no table of the files), and
// whether the files were looked at while reading it, for the pointer.
TEST_F(Engine, LargeInstallIsTrustedOnlyWhileEveryFileIsUnchanged) {
  constexpr int kFiles = 6000;
  auto relOf = [](int i) { return fmt::format("d{}/f{:05}", i % 7, i); };
  auto u = New();
  State& st = u->LoadState();
  st.Launch = "f00000";
  for (int i = 0; i < kFiles; ++i) {
    std::string rel = relOf(i);
    support::WriteFile(root_ + "/game/" + rel, std::to_string(i));
    auto fi = base::RealFS().Stat(root_ + "/game/" + rel);
    ASSERT_TRUE(fi.has_value());
    st.Files[rel] = FileState{fi->size, fi->mtime_ns, std::string(64, '0')};
  }
  support::WriteFile(root_ + "/game/f00000", "launch");
  auto launch = base::RealFS().Stat(root_ + "/game/f00000");
  ASSERT_TRUE(launch.has_value());
  st.Files["f00000"] = FileState{launch->size, launch->mtime_ns, std::string(64, '0')};
  st.ManifestSHA = std::string(64, 'c');
  manifest::Latest latest;
  latest.ManifestSHA256 = st.ManifestSHA;
  std::atomic<int> lookups = 0;
  fs_.hook = [&](const std::string& op, const std::string& p) -> std::optional<base::Error> {
    if (op == "stat" && p.find("/game/d") != std::string::npos) lookups++;
    return std::nullopt;
  };
  auto trusted = [&] {
    bool inMemory = u->allTrusted();
    EXPECT_TRUE(u->saveState());
    for (bool lookWhileReading : {false, true}) {
      SCOPED_TRACE(lookWhileReading ? "looked at while reading" : "looked at from the text");
      auto fresh = New();
      if (lookWhileReading) fresh->LoadStateHeader(latest);
      int before = lookups;
      EXPECT_EQ(fresh->allTrusted(), inMemory);
      // The look made while reading is the answer; asked again, it looks anew.
      EXPECT_EQ(lookups > before, !lookWhileReading);
      EXPECT_EQ(fresh->allTrusted(), inMemory);
      EXPECT_GT(lookups, before);
      EXPECT_FALSE(fresh->hasState());
      EXPECT_EQ(fresh->stateFileCount(), static_cast<size_t>(kFiles + 1));
    }
    return inMemory;
  };
  EXPECT_TRUE(trusted());

  struct Case {
    const char* name;
    std::string rel;
    std::function<void(const std::string&)> change;
  } cases[] = {
      {"first file grown", relOf(0), [](const std::string& p) { support::WriteFile(p, "00"); }},
      {"last file touched", relOf(kFiles - 1),
       [](const std::string& p) { ASSERT_TRUE(support::SetModifiedTime(p, 12345'000000000)); }},
      {"middle file gone", relOf(kFiles / 2),
       [](const std::string& p) { std::filesystem::remove(p); }},
  };
  for (const auto& c : cases) {
    std::string path = root_ + "/game/" + c.rel;
    std::string before = ReadFile(path);
    c.change(path);
    EXPECT_FALSE(trusted()) << c.name;
    support::WriteFile(path, before);
    auto fi = base::RealFS().Stat(path);
    ASSERT_TRUE(fi.has_value());
    st.Files[c.rel] = FileState{fi->size, fi->mtime_ns, std::string(64, '0')};
    EXPECT_TRUE(trusted()) << c.name << ", restored";
  }
}

TEST_F(Engine, LaunchFileThatCantBeMadeExecutableIsLogged) {
  fixtures::Publish(server_, "1.0.0", V1(), "bin/game");
  fs_.hook = [](const std::string& op, const std::string&) -> std::optional<base::Error> {
    if (op == "chmod") return base::Error("chmod: operation not permitted");
    return std::nullopt;
  };
  auto u = New();
  ASSERT_TRUE(Update(*u));  // the game may still start; the log says why if it doesn't
  EXPECT_NE(Log().find("can't make the launch file executable: chmod: operation not permitted"),
            std::string::npos)
      << Log();
}

// A file past the rebuild's write-behind threshold (4 MiB) is written by a
// thread of its own beside the one that rebuilds it, and half of its buffers
// are full when the file ends: installed and then updated in place, it must
// come out byte for byte.
TEST_F(Engine, FileWrittenBehindComesOutWhole) {
  const std::string pack = RandomBytes(9 << 20, 41) + "tail not a whole block";
  std::vector<DistFile> v1 = {{"data/big.pak", pack}, {"small.txt", "small"}};
  fixtures::Publish(server_, "1.0.0", v1, "");
  ASSERT_TRUE(Update(*New()));
  ExpectInstalled(v1);

  std::string edited = pack.substr(0, 3 << 20) + RandomBytes(1 << 20, 42) + pack.substr(4 << 20);
  std::vector<DistFile> v2 = {{"data/big.pak", edited}, {"small.txt", "small"}};
  fixtures::Publish(server_, "1.1.0", v2, "");
  auto u = New();
  ASSERT_TRUE(Update(*u));
  ExpectInstalled(v2);
  EXPECT_GT(u->stats.ReusedChunks, 0);
}

// The atomic writer never leaves its temporary file behind, whichever step fails.
TEST_F(Engine, FailedAtomicWriteLeavesNoPartFile) {
  std::string path = dir_ + "/data/state.json";
  ASSERT_TRUE(writeAtomic(fs_, path, "old"));
  struct Case {
    std::string failOp;
    bool sync;
  } cases[] = {{"write", false}, {"rename", true}, {"write", true}};
  for (const auto& c : cases) {
    fs_.hook = [&](const std::string& op, const std::string&) -> std::optional<base::Error> {
      if (op == c.failOp) return base::Error(op + ": No space left on device");
      return std::nullopt;
    };
    auto s = c.sync ? base::WriteFileAtomic(fs_, path, "new", true) : writeAtomic(fs_, path, "new");
    fs_.hook = nullptr;
    EXPECT_FALSE(s) << c.failOp << " " << c.sync;
    EXPECT_EQ(ReadFile(path), "old") << c.failOp << " " << c.sync;
    EXPECT_FALSE(support::Exists(path + ".part")) << c.failOp << " " << c.sync;
  }
  ASSERT_TRUE(base::WriteFileAtomic(fs_, path, "synced", true));
  EXPECT_EQ(ReadFile(path), "synced");
  {
    auto f = base::AtomicFile::Create(fs_, path + ".tmp");
    ASSERT_TRUE(f);
    ASSERT_TRUE(f->Write("half"));
  }  // dropped without a commit
  EXPECT_FALSE(support::Exists(path + ".tmp"));
  // What the file held back can't be written at the commit: nothing moves.
  {
    fs_.hook = [&](const std::string& op, const std::string&) -> std::optional<base::Error> {
      if (op == "finish") return base::Error("write: No space left on device");
      return std::nullopt;
    };
    auto f = base::AtomicFile::Create(fs_, path + ".tmp");
    ASSERT_TRUE(f);
    ASSERT_TRUE(f->Write("unfinished"));
    EXPECT_FALSE(f->Commit(path));
    fs_.hook = nullptr;
  }
  EXPECT_EQ(ReadFile(path), "synced");
  EXPECT_FALSE(support::Exists(path + ".tmp"));
}

// A large state is written as it is made, a piece at a time; a piece that
// can't be written leaves state.json as it was.
TEST_F(Engine, StateIsWrittenPieceByPieceAndAFailedPieceKeepsTheOldFile) {
  auto u = New();
  State& st = u->LoadState();
  for (int i = 0; i < 3000; ++i)
    st.Files[fmt::format("data/file{:05}.bin", i)] = FileState{i, 1000 + i, std::string(64, 'c')};
  ASSERT_TRUE(u->saveState());
  const std::string path = root_ + "/launcher-data/state.json";
  const std::string text = ReadFile(path);
  EXPECT_EQ(text, EncodeState(st));
  ASSERT_GT(text.size(), 3u * (64 << 10));

  st.Version = "2.0.0";
  int writes = 0;
  fs_.hook = [&](const std::string& op, const std::string& p) -> std::optional<base::Error> {
    if (op == "write" && p.ends_with("/state.json.part") && ++writes == 3)
      return base::Error("write: No space left on device");
    return std::nullopt;
  };
  auto s = u->saveState();
  fs_.hook = nullptr;
  EXPECT_FALSE(s);
  EXPECT_EQ(writes, 3);
  EXPECT_EQ(ReadFile(path), text);
  EXPECT_FALSE(support::Exists(path + ".part"));
}

TEST_F(Engine, UpdateDownloadsOnlyMissingChunksAndDeletesDroppedFiles) {
  auto v1 = V1();
  fixtures::Publish(server_, "1.0.0", v1, "bin/game");
  ASSERT_TRUE(Update(*New()));
  // v2: one chunk of Main.pak changed, a file renamed only by letter case,
  // one file dropped (its folder goes with it), one added.
  std::string pak = v1[1].content;
  pak[4096 * 3 + 7] ^= 0x55;
  std::vector<DistFile> v2 = {
      {"bin/game", v1[0].content}, {"data/main.pak", pak}, {"new.txt", "hello"}, {"empty.txt", ""}};
  fixtures::Publish(server_, "2.0.0", v2, "bin/game");
  auto u = New();
  ASSERT_TRUE(Update(*u));
  ExpectInstalled(v2);
  // Wine keeps the old spelling of a file replaced under a name that differs
  // only in case; Windows and POSIX systems take the new one.
  const bool newSpelling = !support::UnderWine();
  // By listing: a case-insensitive disk finds main.pak under either spelling.
  if (newSpelling) {
    EXPECT_FALSE(Names(root_ + "/game/data").contains("Main.pak")) << "old spelling left behind";
  }
  EXPECT_FALSE(support::Exists(root_ + "/game/data/old")) << "emptied folder left behind";
  // Two chunks are new (the edited one and new.txt); everything else came from disk.
  EXPECT_EQ(client_->CountPrefix("chunks/"), 2);
  EXPECT_EQ(u->stats.DownloadedChunks, 2);
  EXPECT_GT(u->stats.ReusedChunks, 10);
  // gone.txt and the old spelling, which on a case-insensitive disk is the new file.
  EXPECT_EQ(u->stats.FilesDeleted, support::OnWindows() ? 1 : 2);
  auto& st = u->LoadState();
  EXPECT_FALSE(st.Files.contains("data/Main.pak"));
  EXPECT_TRUE(st.Files.contains("data/main.pak"));
  EXPECT_EQ(st.Version, "2.0.0");
}

TEST_F(Engine, VerifyRepairsContentChangedBehindSizeAndTime) {
  auto v1 = V1();
  fixtures::Publish(server_, "1.0.0", v1, "bin/game");
  ASSERT_TRUE(Update(*New()));
  std::string path = root_ + "/game/data/Main.pak";
  auto before = *base::RealFS().Stat(path);
  std::string bad = v1[1].content;
  bad[100] ^= 1;
  support::WriteFile(path, bad);
  ASSERT_TRUE(support::SetModifiedTime(path, before.mtime_ns));

  auto plain = New();
  ASSERT_TRUE(Update(*plain));  // trusted by size and time: not noticed
  EXPECT_EQ(ReadFile(path), bad);

  auto verify = New();
  verify->Verify = true;
  ASSERT_TRUE(Update(*verify));
  ExpectInstalled(v1);
  EXPECT_EQ(verify->stats.FilesRebuilt, 1);
  EXPECT_EQ(verify->stats.FilesUpToDate, 3);
  EXPECT_EQ(verify->stats.DownloadedChunks, 1);
}

TEST_F(Engine, HandCopiedFolderIsAdoptedByHashing) {
  auto v1 = V1();
  fixtures::Publish(server_, "1.0.0", v1, "bin/game");
  for (const auto& f : v1) support::WriteFile(root_ + "/game/" + f.path, f.content);
  support::WriteFile(root_ + "/game/empty.txt", "not empty");
  auto u = New();
  ASSERT_TRUE(Update(*u));
  ExpectInstalled(v1);
  EXPECT_EQ(u->stats.FilesUpToDate, 3);
  EXPECT_EQ(u->stats.FilesRebuilt, 1);
  EXPECT_EQ(client_->CountPrefix("chunks/"), 0);
  EXPECT_NE(Log().find("version 1.0.0: 4 files, 1 to rebuild, 0 chunks (0 bytes) to download"),
            std::string::npos);
  // The files found intact are recorded beside the rebuilt one.
  State st = DecodeState(ReadFile(root_ + "/launcher-data/state.json"));
  EXPECT_EQ(st.Files.size(), 4u);
  EXPECT_EQ(st.Files["data/Main.pak"].Size, static_cast<int64_t>(v1[1].content.size()));
}

TEST_F(Engine, InterruptedDownloadKeepsStagedChunksForTheNextRun) {
  auto v1 = V1();
  std::string rel = fixtures::Publish(server_, "1.0.0", v1, "bin/game");
  auto u = New();
  u->init();
  // The chunk that sorts last never arrives.
  auto m = *manifest::DecodeManifest(ReadFile(server_ + "/" + rel));
  std::string last;
  int total = 0;
  std::set<std::string> unique;
  for (const auto& f : m.Files)
    for (const auto& c : f.Chunks) unique.insert(c.Hash);
  total = static_cast<int>(unique.size());
  last = *unique.rbegin();
  client_->Fail(manifest::ChunkKey(last), -1, 404);
  auto s = Update(*u);
  ASSERT_FALSE(s);
  EXPECT_TRUE(IsOffline(s.error()));
  EXPECT_EQ(s.error().message(), "can't reach the update server: chunk " + last.substr(0, 12) +
                                     ": GET " + manifest::ChunkKey(last) + ": HTTP 404");
  EXPECT_FALSE(support::Exists(root_ + "/game/bin/game"))
      << "nothing installed before all chunks are staged";
  // Files rebuilt while the download ran are gone with it.
  for (const auto& e : std::filesystem::recursive_directory_iterator(root_ + "/game"))
    EXPECT_FALSE(e.is_regular_file()) << e.path();

  auto next = New();
  ASSERT_TRUE(Update(*next));
  ExpectInstalled(v1);
  // Only what the failed run didn't stage is fetched again (workers stop at the failure).
  EXPECT_LT(next->stats.DownloadedChunks, total);
  EXPECT_EQ(next->stats.DownloadedChunks, total - static_cast<int>(u->stats.DownloadedChunks));
}

// a.bin and b.bin, of one chunk each.
std::vector<DistFile> TwoOneChunkFiles(uint64_t seed) {
  return {{"a.bin", RandomBytes(3000, seed)}, {"b.bin", RandomBytes(3000, seed + 1)}};
}

// One thread's step held until another's has happened, for at most 10 s.
class Gate {
 public:
  void Open() {
    {
      std::lock_guard lock(mu_);
      open_ = true;
    }
    cv_.notify_all();
  }
  // Whether it opened in time.
  bool Wait() {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, std::chrono::seconds(10), [&] { return open_; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = false;
};

// A file whose chunks are all staged is rebuilt while the download still
// brings another's, and no target changes before the download has ended.
TEST_F(Engine, FileIsRebuiltWhileTheRestDownloads) {
  auto files = TwoOneChunkFiles(21);
  fixtures::Publish(server_, "1.0.0", files, "");
  const std::string held = Staged(files[0].content);
  Gate bRebuilt;
  bool waited = false, bInPlace = true;  // by the one thread that stages a.bin's chunk
  fs_.hook = [&](const std::string& op, const std::string& p) -> std::optional<base::Error> {
    if (op == "finish" && p == root_ + "/game/b.bin.shnew") {
      bRebuilt.Open();
    } else if (op == "write" && p == held) {
      waited = bRebuilt.Wait();
      bInPlace = support::Exists(root_ + "/game/b.bin");
    }
    return std::nullopt;
  };
  ASSERT_TRUE(Update(*New()));
  fs_.hook = nullptr;
  EXPECT_TRUE(waited) << "b.bin waited for the download to end";
  EXPECT_FALSE(bInPlace);
  ExpectInstalled(files);
}

// Once the download has ended, rebuilt files are flushed while others are
// still being rebuilt, and every rebuilt file is flushed once before any
// target changes.
TEST_F(Engine, RebuiltFilesAreFlushedBesideTheRestOfTheRebuild) {
  auto files = TwoOneChunkFiles(25);
  fixtures::Publish(server_, "1.0.0", files, "");
  const std::string a = root_ + "/game/a.bin.shnew", b = root_ + "/game/b.bin.shnew";
  Gate bFlushed;
  bool waited = false;  // by the one thread that finishes a.bin
  std::mutex mu;
  std::map<std::string, int> syncs;
  std::optional<std::map<std::string, int>> atFirstSwap;
  fs_.hook = [&](const std::string& op, const std::string& p) -> std::optional<base::Error> {
    if (op == "finish" && p == a) waited = bFlushed.Wait();
    std::lock_guard lock(mu);
    if (op == "sync") {
      syncs[p]++;
      if (p == b) bFlushed.Open();
    } else if (op == "rename" && p.starts_with(root_ + "/game/") && !atFirstSwap) {
      atFirstSwap = syncs;
    }
    return std::nullopt;
  };
  ASSERT_TRUE(Update(*New()));
  fs_.hook = nullptr;
  EXPECT_TRUE(waited) << "b.bin was flushed only after a.bin was rebuilt";
  ASSERT_TRUE(atFirstSwap);
  EXPECT_EQ(*atFirstSwap, (std::map<std::string, int>{{a, 1}, {b, 1}}));
  ExpectInstalled(files);
}

// Files rebuilt as they become ready fail as if rebuilt in order: a later
// file failing first doesn't hide an earlier one's failure, and the download
// goes on, so that what it stages is there for the next run.
TEST_F(Engine, FirstFailingFileInOrderIsReportedThoughALaterOneFailedFirst) {
  auto files = TwoOneChunkFiles(23);
  fixtures::Publish(server_, "1.0.0", files, "");
  const std::string aChunk = Staged(files[0].content);
  Gate bFailed;
  fs_.hook = [&](const std::string& op, const std::string& p) -> std::optional<base::Error> {
    if (op == "write" && p == root_ + "/game/b.bin.shnew") {
      bFailed.Open();
      return base::Error("b: no space left on device");
    }
    if (op == "write" && p == aChunk) (void)bFailed.Wait();
    if (op == "write" && p == root_ + "/game/a.bin.shnew")
      return base::Error("a: no space left on device");
    return std::nullopt;
  };
  auto s = Update(*New());
  fs_.hook = nullptr;
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message(), "a.bin: a: no space left on device");
  EXPECT_TRUE(Names(root_ + "/game").empty());
  auto next = New();
  ASSERT_TRUE(Update(*next));
  EXPECT_EQ(next->stats.DownloadedChunks, 0);
  ExpectInstalled(files);
}

// A folder client that holds the requests for `held` until their context
// ends, and counts them; the request for `last` is answered only once all
// of `held` are under way (for at most 10 s).
class HoldingClient : public fixtures::FolderClient {
 public:
  using FolderClient::FolderClient;
  base::Result<std::string> Get(const base::Context& ctx, const std::string& url,
                                std::string_view label, int64_t limit) override {
    if (label == last) {
      auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (holding < static_cast<int>(held.size()) && std::chrono::steady_clock::now() < giveUp) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    }
    if (!held.contains(std::string(label))) return FolderClient::Get(ctx, url, label, limit);
    ++holding;
    while (ctx.Sleep(std::chrono::milliseconds(2))) {
    }
    ++cut;
    return base::Fail(*ctx.Err());
  }
  std::set<std::string> held;
  std::string last;
  std::atomic<int> holding{0}, cut{0};
};

// With many requests in flight, the chunk that fails for good cuts short the
// requests still under way, and what was staged before stays for the next
// run, which brings exactly the rest.
TEST_F(Engine, ManyInFlightFirstFailureCancelsTheRestAndKeepsWhatIsStaged) {
  std::vector<DistFile> files;
  for (int i = 0; i < 40; ++i) {
    files.push_back({fmt::format("f/{:02}", i), RandomBytes(3000, 100 + i)});
  }
  std::string rel = fixtures::Publish(server_, "1.0.0", files, "f/00");
  auto m = *manifest::DecodeManifest(ReadFile(server_ + "/" + rel));
  std::vector<std::string> hashes;
  for (const auto& f : m.Files) hashes.push_back(f.Chunks.at(0).Hash);
  std::ranges::sort(hashes);
  // Chunks go out in hash order: the first ten arrive, the eleventh is gone
  // for good, the rest would wait for ever.
  const std::string gone = hashes[10];
  auto u = New();
  HoldingClient* holding = nullptr;
  u->newClient = [&] {
    auto c = std::make_unique<HoldingClient>(server_, "https://cdn.example/base");
    for (size_t i = 11; i < hashes.size(); ++i) c->held.insert(manifest::ChunkKey(hashes[i]));
    c->Fail(manifest::ChunkKey(gone), -1, 404);
    c->last = manifest::ChunkKey(gone);
    holding = c.get();
    return c;
  };
  auto ctx = base::Context::Background();
  auto latest = u->FetchLatest(ctx);
  ASSERT_TRUE(latest) << latest.error().message();
  latest->MaxInFlight = 64;
  auto s = u->Run(ctx, *latest);
  ASSERT_FALSE(s);
  EXPECT_EQ(u->inFlight, 64);
  EXPECT_EQ(s.error().message(), "can't reach the update server: chunk " + gone.substr(0, 12) +
                                     ": GET " + manifest::ChunkKey(gone) + ": HTTP 404");
  EXPECT_EQ(holding->cut, static_cast<int>(hashes.size()) - 11);
  int tries = 0;
  for (const auto& r : holding->Requests()) tries += r == manifest::ChunkKey(gone);
  EXPECT_EQ(tries, 6);
  std::set<std::string> staged;
  for (const auto& name : Names(root_ + "/launcher-data/staging")) {
    if (name.size() == 64) staged.insert(name);
  }
  EXPECT_EQ(staged, std::set<std::string>(hashes.begin(), hashes.begin() + 10));

  auto next = New();
  auto again = next->FetchLatest(ctx);
  ASSERT_TRUE(again);
  again->MaxInFlight = 64;
  ASSERT_TRUE(next->Run(ctx, *again));
  ExpectInstalled(files);
  EXPECT_EQ(next->stats.DownloadedChunks, static_cast<int64_t>(hashes.size()) - 10);
}

// Files that take one staged chunk many times open it once each, not once
// per reference (on Windows every open costs).
TEST_F(Engine, RepeatedStagedChunkIsOpenedOncePerFile) {
  const std::string block = RandomBytes(4096, 7);
  std::string many, some;
  for (int i = 0; i < 50; ++i) many += block;
  for (int i = 0; i < 20; ++i) some += block;
  std::vector<DistFile> files = {{"a.bin", many}, {"b.bin", some}};
  fixtures::Publish(server_, "1.0.0", files, "a.bin", 4096);
  std::atomic<int> stagedOpens = 0;
  fs_.hook = [&](const std::string& op, const std::string& path) -> std::optional<base::Error> {
    if (op == "open" && path.find("/staging/") != std::string::npos) ++stagedOpens;
    return std::nullopt;
  };
  ASSERT_TRUE(Update(*New()));
  ExpectInstalled(files);
  EXPECT_EQ(stagedOpens, 2);
}

TEST_F(Engine, ChunkThatFailsTwiceThenArrives) {
  auto v1 = V1();
  std::string rel = fixtures::Publish(server_, "1.0.0", v1, "bin/game");
  auto m = *manifest::DecodeManifest(ReadFile(server_ + "/" + rel));
  std::string hash = m.Files[0].Chunks[0].Hash;
  auto u = New();
  u->init();
  client_->Fail(manifest::ChunkKey(hash), 2, 500);
  ASSERT_TRUE(Update(*u));
  ExpectInstalled(v1);
  int tries = 0;
  for (const auto& r : client_->Requests()) tries += r == manifest::ChunkKey(hash);
  EXPECT_EQ(tries, 3);
}

TEST_F(Engine, FailedReplaceKeepsWhatWasReplacedAndTheNextRunFinishes) {
  auto v1 = V1();
  fixtures::Publish(server_, "1.0.0", v1, "bin/game");
  ASSERT_TRUE(Update(*New()));
  // bin/game's first chunk is Main.pak's too.
  std::string pak = RandomBytes(30000, 8);
  std::vector<DistFile> v2 = {{"bin/game", pak.substr(0, 4096) + RandomBytes(904, 9)},
                              {"data/Main.pak", pak},
                              {"empty.txt", "now full"}};
  fixtures::Publish(server_, "2.0.0", v2, "bin/game");
  std::string held = root_ + "/game/data/Main.pak";
  fs_.hook = [&](const std::string& op, const std::string& p) -> std::optional<base::Error> {
    if (op == "rename" && p == held) return base::Error("rename: text file busy");
    return std::nullopt;
  };
  auto u = New();
  auto s = Update(*u);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message(),
            "can't replace data/Main.pak (is the game running?): rename: text file busy");
  EXPECT_EQ(ReadFile(root_ + "/game/bin/game"), v2[0].content);
  EXPECT_EQ(ReadFile(held), v1[1].content);
  EXPECT_FALSE(support::Exists(held + ".shnew"));
  EXPECT_FALSE(support::Exists(root_ + "/game/empty.txt.shnew"));
  std::string state = ReadFile(root_ + "/launcher-data/state.json");
  EXPECT_NE(state.find("\"version\": \"1.0.0\""), std::string::npos);
  EXPECT_NE(state.find(manifest::SHA256Hex(v2[0].content)), std::string::npos);
  // The swap removed the staged chunks of the file it replaced, and left those
  // of the files it didn't, the one they share too.
  auto staged = [&](const std::string& content) {
    size_t n = 0;
    for (size_t off = 0; off < content.size(); off += 4096) {  // the fixture's chunks
      n += support::Exists(root_ + "/launcher-data/staging/" +
                           manifest::SHA256Hex(content.substr(off, 4096)));
    }
    return n;
  };
  EXPECT_EQ(staged(v2[0].content), 1u);
  EXPECT_EQ(staged(v2[1].content), 8u);
  EXPECT_EQ(staged(v2[2].content), 1u);

  fs_.hook = nullptr;
  auto next = New();
  ASSERT_TRUE(Update(*next));
  ExpectInstalled(v2);
  EXPECT_EQ(next->stats.FilesRebuilt, 2);
  EXPECT_EQ(next->stats.DownloadedChunks, 0);
}

// A rebuilt file that can't be written, or can't be flushed once all are
// written, fails the run before any target changes.
TEST_F(Engine, DiskFullWhileAssemblingChangesNoTarget) {
  auto v1 = V1();
  fixtures::Publish(server_, "1.0.0", v1, "bin/game");
  ASSERT_TRUE(Update(*New()));
  std::string stateBefore = ReadFile(root_ + "/launcher-data/state.json");
  std::vector<DistFile> v2 = {{"bin/game", RandomBytes(5000, 9)},
                              {"data/Main.pak", RandomBytes(30000, 8)},
                              {"empty.txt", "x"}};
  fixtures::Publish(server_, "2.0.0", v2, "bin/game");
  for (std::string op : {"write", "sync"}) {
    fs_.hook = [&](const std::string& o, const std::string& p) -> std::optional<base::Error> {
      if (o == op && p.ends_with("Main.pak.shnew"))
        return base::Error(op + ": no space left on device");
      return std::nullopt;
    };
    auto s = Update(*New());
    fs_.hook = nullptr;
    ASSERT_FALSE(s) << op;
    EXPECT_EQ(s.error().message(), "data/Main.pak: " + op + ": no space left on device");
    ExpectInstalled({v1[0], v1[1]});
    for (const char* tmp :
         {"/game/bin/game.shnew", "/game/data/Main.pak.shnew", "/game/empty.txt.shnew"})
      EXPECT_FALSE(support::Exists(root_ + tmp)) << op << " " << tmp;
    EXPECT_EQ(ReadFile(root_ + "/launcher-data/state.json"), stateBefore) << op;
  }
  ASSERT_TRUE(Update(*New()));
  ExpectInstalled(v2);
}

TEST_F(Engine, DiskFullWhileStagingIsAFailedUpdateNotOffline) {
  fixtures::Publish(server_, "1.0.0", V1(), "bin/game");
  fs_.hook = [&](const std::string& op, const std::string& p) -> std::optional<base::Error> {
    if (op == "write" && p.find("/staging/") != std::string::npos)
      return base::Error("no space left on device");
    return std::nullopt;
  };
  auto s = Update(*New());
  ASSERT_FALSE(s);
  EXPECT_FALSE(IsOffline(s.error()));
  EXPECT_EQ(s.error().message(), "no space left on device");
}

// The manifest's text waits on disk while the run works; the installed copy
// is byte for byte the served one, and no failed run leaves the waiting file.
TEST_F(Engine, ManifestTextWaitsOnDiskUntilTheRunEnds) {
  auto v1 = V1();
  std::string rel = fixtures::Publish(server_, "1.0.0", v1, "bin/game");
  const std::string served = ReadFile(server_ + "/" + rel);
  const std::string installed = root_ + "/launcher-data/manifest.json";
  struct Case {
    std::string name;
    std::string failOp;     // on the data folder's manifest files
    bool chunksMissing;     // the download fails
    std::string wantError;  // empty: the run succeeds
  } cases[] = {
      {"download fails", "", true, "can't reach the update server"},
      {"no room to wait on disk", "write", false, ""},
      {"can't be put in place", "rename", false, "rename: denied"},
  };
  for (const auto& c : cases) {
    std::filesystem::remove_all(root_);
    auto u = New();
    u->init();
    if (c.chunksMissing) {
      auto m = *manifest::DecodeManifest(served);
      for (const auto& f : m.Files)
        for (const auto& ch : f.Chunks) client_->Fail(manifest::ChunkKey(ch.Hash.text()), -1);
    }
    int failures = 0;  // only the first such operation fails
    fs_.hook = [&](const std::string& op, const std::string& p) -> std::optional<base::Error> {
      if (op == c.failOp && p.starts_with(installed) && failures++ == 0)
        return base::Error(op + ": denied");
      return std::nullopt;
    };
    auto s = Update(*u);
    fs_.hook = nullptr;
    if (c.wantError.empty()) {
      ASSERT_TRUE(s) << c.name << ": " << s.error().message();
      ExpectInstalled(v1);
      EXPECT_EQ(ReadFile(installed), served) << c.name;
    } else {
      ASSERT_FALSE(s) << c.name;
      EXPECT_TRUE(s.error().message().starts_with(c.wantError))
          << c.name << ": " << s.error().message();
      EXPECT_FALSE(support::Exists(installed)) << c.name;
    }
    EXPECT_FALSE(support::Exists(installed + ".part")) << c.name;
  }
}

TEST_F(Engine, ManifestProblems) {
  fixtures::Publish(server_, "1.0.0", V1(), "bin/game");
  auto u = New();
  auto ctx = base::Context::Background();
  auto latest = *u->FetchLatest(ctx);
  struct Case {
    const char* name;
    std::function<void(manifest::Latest&)> edit;
    std::string want;
    bool offline;
  } cases[] = {
      {"size", [](manifest::Latest& l) { l.ManifestSize += 1; },
       "manifest doesn't match latest.json (CDN still updating? try again in a minute)", false},
      {"hash",
       [](manifest::Latest& l) { l.ManifestSHA256[0] = l.ManifestSHA256[0] == 'a' ? 'b' : 'a'; },
       "manifest doesn't match latest.json (CDN still updating? try again in a minute)", false},
      {"missing", [](manifest::Latest& l) { l.Manifest = "manifests/none.json"; },
       "can't reach the update server: GET manifests/none.json: HTTP 404", true},
  };
  for (const auto& c : cases) {
    manifest::Latest l = latest;
    c.edit(l);
    auto s = u->Run(ctx, l);
    ASSERT_FALSE(s) << c.name;
    EXPECT_EQ(s.error().message(), c.want) << c.name;
    EXPECT_EQ(IsOffline(s.error()), c.offline) << c.name;
  }
  EXPECT_FALSE(support::Exists(root_ + "/launcher-data/state.json"));
}

// A signed pointer below the highest sequence accepted for the channel is a
// replay of an older release: refused as a failed check, nothing changes.
TEST_F(Engine, OlderPointerIsRefusedAsARollback) {
  fixtures::Publish(server_, "1.0.0", V1(), "bin/game");
  fixtures::AmendPointer(server_, R"({"sequence":41})");
  const std::string old = ReadFile(server_ + "/channels/main/latest.json");
  ASSERT_TRUE(Update(*New()));
  auto v2 = V1();
  v2[0].content = RandomBytes(5000, 9);
  fixtures::Publish(server_, "1.2.0", v2, "bin/game");
  fixtures::AmendPointer(server_, R"({"sequence":42})");
  const std::string current = ReadFile(server_ + "/channels/main/latest.json");
  ASSERT_TRUE(Update(*New()));
  ExpectInstalled(v2);
  const std::string seen = root_ + "/launcher-data/sequence.json";
  EXPECT_EQ(ReadFile(seen), "{\n \"main\": 42\n}\n");
  const std::string state = ReadFile(root_ + "/launcher-data/state.json");

  support::WriteFile(server_ + "/channels/main/latest.json", old);
  auto r = New()->FetchLatest(base::Context::Background());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(),
            "latest.json is older than one already seen (sequence 41 < 42): refusing a rollback");
  EXPECT_FALSE(IsOffline(r.error()));
  // A pointer without a sequence is taken as pointers always were, and
  // leaves the record as it is.
  fixtures::AmendPointer(server_, R"({"sequence":null})");
  EXPECT_TRUE(New()->FetchLatest(base::Context::Background()));
  ExpectInstalled(v2);
  EXPECT_EQ(ReadFile(root_ + "/launcher-data/state.json"), state);
  EXPECT_EQ(ReadFile(seen), "{\n \"main\": 42\n}\n");

  // The same pointer again is accepted; each channel keeps its own number.
  support::WriteFile(server_ + "/channels/main/latest.json", current);
  support::WriteFile(seen, R"({"beta": 7, "main": 42})");
  EXPECT_TRUE(New()->FetchLatest(base::Context::Background()));
  fixtures::AmendPointer(server_, R"({"sequence":43})");
  EXPECT_TRUE(New()->FetchLatest(base::Context::Background()));
  EXPECT_EQ(ReadFile(seen), "{\n \"beta\": 7,\n \"main\": 43\n}\n");
  // A damaged record is logged and written anew rather than stranding the
  // install; a record that can't be written is logged, the pointer still taken.
  support::WriteFile(seen, "{\"main\": \"x");
  EXPECT_TRUE(New()->FetchLatest(base::Context::Background()));
  EXPECT_EQ(ReadFile(seen), "{\n \"main\": 43\n}\n");
  EXPECT_NE(Log().find("release order: " + seen + ": "), std::string::npos);
  fixtures::AmendPointer(server_, R"({"sequence":44})");
  fs_.hook = [&](const std::string& op, const std::string&) -> std::optional<base::Error> {
    if (op == "rename") return base::Error("rename: No space left on device");
    return std::nullopt;
  };
  EXPECT_TRUE(New()->FetchLatest(base::Context::Background()));
  fs_.hook = nullptr;
  EXPECT_NE(Log().find("release order: can't record sequence 44 of channel main: rename: No space"),
            std::string::npos);
}

// Pointers without a sequence, from an older publisher, are taken as before
// and leave no record.
TEST_F(Engine, PointerWithoutSequenceLeavesNoRecord) {
  fixtures::Publish(server_, "1.1.0", V1(), "bin/game");
  ASSERT_TRUE(Update(*New()));
  fixtures::Publish(server_, "1.0.0", V1(), "bin/game");
  ASSERT_TRUE(Update(*New()));
  EXPECT_EQ(New()->installedVersion(), "1.0.0");
  EXPECT_FALSE(support::Exists(root_ + "/launcher-data/sequence.json"));
}

TEST_F(Engine, ManifestsThatCantBeInstalledAreRefusedBeforeDownloading) {
  struct Case {
    std::vector<DistFile> files;
    std::string want;
  } cases[] = {
      {{{"a", "file"}, {"a/b", "nested"}}, "a: a file of this version is also a folder of a/b"},
      // Rebuilt beside its target, x.bin would land on the other file.
      {{{"data/x.bin", "one"}, {"data/x.bin.shnew", "two"}},
       "data/x.bin.shnew: name is the temporary name of another file of this version"},
  };
  for (const auto& c : cases) {
    fixtures::Publish(server_, "1.0.0", c.files, "");
    auto u = New();
    auto s = Update(*u);
    ASSERT_FALSE(s) << c.want;
    EXPECT_EQ(s.error().message(), c.want);
    EXPECT_EQ(client_->CountPrefix("chunks/"), 0);
    EXPECT_FALSE(support::Exists(root_ + "/game/data"));
  }
}

// Version 2 turns the folder data/sub into a file and the file data/x into a
// folder.
std::vector<DistFile> SwapV1() {
  return {{"bin/game", RandomBytes(3000, 1)},
          {"data/sub/a.bin", RandomBytes(9000, 2)},
          {"data/sub/deep/b.bin", RandomBytes(5000, 3)},
          {"data/x", RandomBytes(7000, 4)}};
}
std::vector<DistFile> SwapV2() {
  return {{"bin/game", RandomBytes(3000, 1)},
          {"data/sub", RandomBytes(6000, 5)},
          {"data/x/in.bin", RandomBytes(4000, 6)}};
}

TEST_F(Engine, FolderAndFileSwapPlacesBetweenVersions) {
  fixtures::Publish(server_, "1.0.0", SwapV1(), "bin/game");
  ASSERT_TRUE(Update(*New()));
  fixtures::Publish(server_, "2.0.0", SwapV2(), "bin/game");
  auto u = New();
  auto s = Update(*u);
  ASSERT_TRUE(s) << s.error().message();
  ExpectInstalled(SwapV2());
  EXPECT_EQ(Names(root_ + "/game/data"), (std::set<std::string>{"sub", "x"}));
  EXPECT_EQ(Names(root_ + "/game/data/x"), (std::set<std::string>{"in.bin"}));
  EXPECT_EQ(u->stats.FilesDeleted, 3);
  EXPECT_EQ(u->LoadState().Files.size(), 3u);
  EXPECT_EQ(Names(root_ + "/launcher-data"),
            (std::set<std::string>{"manifest.json", "state.json"}));
}

// An empty folder where a file of the new version goes holds nothing worth
// keeping: it is removed, not moved aside.
TEST_F(Engine, EmptyFolderWhereAFileGoesIsRemoved) {
  fixtures::Publish(server_, "1.0.0", V1(), "bin/game");
  ASSERT_TRUE(Update(*New()));
  ASSERT_TRUE(base::RealFS().MkdirAll(root_ + "/game/data/new.bin", 0755));
  auto v2 = V1();
  v2.push_back({"data/new.bin", "a file now"});
  fixtures::Publish(server_, "2.0.0", v2, "bin/game");
  auto s = Update(*New());
  ASSERT_TRUE(s) << s.error().message();
  ExpectInstalled(v2);
  EXPECT_EQ(Names(root_ + "/game/data"), (std::set<std::string>{"Main.pak", "new.bin", "old"}));
  EXPECT_EQ(Log().find("kept "), std::string::npos) << Log();
}

// What the new version claims is read back from the manifest's text when
// something has to move aside, wherever the text waits; a text that can't be
// read then moves nothing and fails the run, and the installed game stays.
TEST_F(Engine, MovingAsideReadsTheNewPathsBackFromTheManifestText) {
  struct Case {
    std::string name;
    std::string failOp;     // on the waiting text, manifest.json.part
    int failAt;             // which such operation fails, from 0
    std::string wantError;  // empty: the run succeeds
  } cases[] = {
      {"text on disk", "", 0, ""},
      {"text in memory", "write", 0, ""},
      // The records are read from the text first.
      {"records unreadable", "open", 0, "manifest: open: denied"},
      {"text unreadable", "open", 1,
       "data/x/in.bin: can't move data/x out of the way: no free name beside data/x"},
  };
  // The first name beside data/x is one of the new version's files.
  std::vector<DistFile> v2 = SwapV2();
  v2.push_back({"data/x.shold", "claimed"});
  for (const auto& c : cases) {
    std::filesystem::remove_all(root_);
    std::filesystem::remove_all(server_);
    fixtures::Publish(server_, "1.0.0", SwapV1(), "bin/game");
    ASSERT_TRUE(Update(*New()));
    fixtures::Publish(server_, "2.0.0", v2, "bin/game");
    int seen = 0;  // only one such operation fails
    fs_.hook = [&](const std::string& op, const std::string& p) -> std::optional<base::Error> {
      if (op == c.failOp && p.ends_with("/launcher-data/manifest.json.part") && seen++ == c.failAt)
        return base::Error(op + ": denied");
      return std::nullopt;
    };
    auto s = Update(*New());
    fs_.hook = nullptr;
    if (c.wantError.empty()) {
      ASSERT_TRUE(s) << c.name << ": " << s.error().message();
      ExpectInstalled(v2);
    } else {
      ASSERT_FALSE(s) << c.name;
      EXPECT_EQ(s.error().message(), c.wantError) << c.name;
      ExpectInstalled(SwapV1());
      ASSERT_TRUE(Update(*New())) << c.name;
      ExpectInstalled(v2);
    }
  }
}

// The records come from the manifest's text on disk: a text changed there
// after the release pointer vouched for it is refused, not installed.
TEST_F(Engine, ManifestTextChangedOnDiskBeforeItsRecordsAreReadIsRefused) {
  fixtures::Publish(server_, "1.0.0", SwapV1(), "bin/game");
  ASSERT_TRUE(Update(*New()));
  fixtures::Publish(server_, "2.0.0", SwapV2(), "bin/game");
  // A valid manifest, and one the install knows: the installed version's.
  const std::string old = ReadFile(root_ + "/launcher-data/manifest.json");
  bool swapped = false;
  fs_.hook = [&](const std::string& op, const std::string& p) -> std::optional<base::Error> {
    if (op == "open" && p.ends_with("/launcher-data/manifest.json.part") && !swapped) {
      swapped = true;
      support::WriteFile(p, old);
    }
    return std::nullopt;
  };
  auto s = Update(*New());
  fs_.hook = nullptr;
  ASSERT_TRUE(swapped);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message(), "manifest changed on disk while it was read");
  ExpectInstalled(SwapV1());
  EXPECT_EQ(ReadFile(root_ + "/launcher-data/manifest.json"), old);
  ASSERT_TRUE(Update(*New()));
  ExpectInstalled(SwapV2());
}

// A failed swap puts the old version back; the next run completes.
TEST_F(Engine, FailedSwapPutsTheOldVersionBack) {
  fixtures::Publish(server_, "1.0.0", SwapV1(), "bin/game");
  ASSERT_TRUE(Update(*New()));
  fixtures::Publish(server_, "2.0.0", SwapV2(), "bin/game");

  // Assembling fails: data/x, moved aside for data/x/in.bin, is back.
  fs_.hook = [&](const std::string& op, const std::string& p) -> std::optional<base::Error> {
    if (op == "write" && p.ends_with("/data/sub.shnew")) return base::Error("disk full");
    return std::nullopt;
  };
  ASSERT_FALSE(Update(*New()));
  ExpectInstalled(SwapV1());
  EXPECT_EQ(Names(root_ + "/game/data"), (std::set<std::string>{"sub", "x"}));

  // Replacing fails after data/sub became a file: data/x is back with its
  // old bytes, data/sub holds its new ones.
  fs_.hook = [&](const std::string& op, const std::string& p) -> std::optional<base::Error> {
    if (op == "rename" && p.ends_with("/data/x/in.bin")) return base::Error("busy");
    return std::nullopt;
  };
  ASSERT_FALSE(Update(*New()));
  EXPECT_EQ(ReadFile(root_ + "/game/data/x"), SwapV1()[3].content);
  EXPECT_EQ(ReadFile(root_ + "/game/data/sub"), SwapV2()[1].content);

  fs_.hook = nullptr;
  ASSERT_TRUE(Update(*New()));
  ExpectInstalled(SwapV2());
  EXPECT_EQ(Names(root_ + "/game/data"), (std::set<std::string>{"sub", "x"}));
}

// A process killed in the middle of a swap (an exception out of the file
// system stands in for the kill: nothing after it runs) is finished by the
// next one.
TEST_F(Engine, SwapKilledMidwayIsFinishedByTheNextRun) {
  struct Kill {
    std::string op, suffix;
  } kills[] = {
      {"rename", "/game/data/sub"},         // the folder is aside, the file not yet in place
      {"rename", "/game/data/x/in.bin"},    // data/sub replaced, data/x aside
      {"remove", "/data/sub.shold/a.bin"},  // deleting what was moved aside
  };
  for (const auto& k : kills) {
    (void)base::RealFS().RemoveAll(root_);
    fs_.hook = nullptr;
    fixtures::Publish(server_, "1.0.0", SwapV1(), "bin/game");
    ASSERT_TRUE(Update(*New()));
    fixtures::Publish(server_, "2.0.0", SwapV2(), "bin/game");
    fs_.hook = [&](const std::string& op, const std::string& p) -> std::optional<base::Error> {
      if (op == k.op && p.ends_with(k.suffix)) throw std::runtime_error("killed");
      return std::nullopt;
    };
    EXPECT_FALSE(Update(*New())) << k.suffix;
    fs_.hook = nullptr;
    auto s = Update(*New());
    ASSERT_TRUE(s) << k.suffix << ": " << s.error().message();
    ExpectInstalled(SwapV2());
    EXPECT_EQ(Names(root_ + "/game/data"), (std::set<std::string>{"sub", "x"})) << k.suffix;
    EXPECT_FALSE(support::Exists(root_ + "/launcher-data/moved-aside.json")) << k.suffix;
  }
}

// Claims of 2^40 and 2^62 bytes for a chunk whose blob is small: the update
// fails like any other and the installed game stays.
TEST_F(Engine, AbsurdSizesFailTheUpdateAndKeepTheInstalledGame) {
  auto v1 = V1();
  std::string rel = fixtures::Publish(server_, "1.0.0", v1, "bin/game");
  ASSERT_TRUE(Update(*New()));
  std::string text = ReadFile(server_ + "/" + rel);
  std::string blob = manifest::EncodeBlob(std::string(5000, 'a'));
  ASSERT_EQ(blob[0], 1);
  fs_.freeBytes = INT64_MAX;  // past the free-space check, to the blobs that don't match
  for (int64_t claim : {int64_t{1} << 40, int64_t{1} << 62}) {
    std::string files;
    for (int k = 0; k < 2; ++k) {  // two, so that their sum overflows a 64-bit count
      std::string h = manifest::SHA256Hex(std::to_string(claim) + "/" + std::to_string(k));
      support::WriteFile(server_ + "/" + manifest::ChunkKey(h), blob);
      files += fmt::format(
          R"({{"path":"data/huge{}.bin","size":{},"sha256":"{}","chunks":[{{"h":"{}","s":{}}}]}},)",
          k, claim, h, h, claim);
    }
    std::string huge = text;
    huge.insert(huge.find("\"files\":[") + 9, files);
    fixtures::PublishManifest(server_, "2.0.0", huge);
    auto u = New();
    auto s = Update(*u);
    ASSERT_FALSE(s) << claim;
    EXPECT_NE(s.error().message().find("5000 bytes, want " + std::to_string(claim)),
              std::string::npos)
        << s.error().message();
    EXPECT_EQ(u->Installed(), root_ + "/game/bin/game");
    ExpectInstalled(v1);
  }
}

// Two files rebuilt at once both find the same staged chunk damaged: it is
// fetched once, as when they are rebuilt one after the other.
TEST_F(Engine, DamagedStagedChunkSharedByParallelRebuildsIsFetchedOnce) {
  std::string shared = RandomBytes(4096, 7);
  std::vector<DistFile> files = {{"a.bin", shared + RandomBytes(100, 8)},
                                 {"b.bin", shared + RandomBytes(100, 9)}};
  fixtures::Publish(server_, "1.0.0", files, "");
  std::string hash = manifest::SHA256Hex(shared);
  std::string staged = root_ + "/launcher-data/staging/" + hash;
  support::WriteFile(staged, RandomBytes(4096, 99));  // right size, wrong bytes
  // The first two reads of it, one by each rebuild, meet before either goes
  // on, and both fail as a damaged copy does; later reads see the disk.
  std::mutex mu;
  std::condition_variable cv;
  int arrivals = 0;
  fs_.hook = [&](const std::string& op, const std::string& p) -> std::optional<base::Error> {
    if (op != "read" || p != staged) return std::nullopt;
    std::unique_lock lock(mu);
    if (++arrivals > 2) return std::nullopt;
    cv.notify_all();
    cv.wait_for(lock, std::chrono::seconds(10), [&] { return arrivals >= 2; });
    return base::Error("damaged");
  };
  auto u = New();
  ASSERT_TRUE(Update(*u));
  ExpectInstalled(files);
  EXPECT_EQ(client_->CountPrefix(manifest::ChunkKey(hash)), 1);
  EXPECT_EQ(u->stats.DownloadedChunks, 3);
  EXPECT_EQ(u->stats.StagedChunks, 2);
}

// A chunk this run's download checked is used without hashing it again; one
// changed on disk after that makes the file come out wrong, and the file is
// rebuilt once more checking every chunk, which fetches that chunk again.
TEST_F(Engine, StagedChunkChangedAfterItsDownloadIsFetchedAgain) {
  std::string chunk = RandomBytes(4096, 11);
  std::vector<DistFile> files = {{"a.bin", chunk + RandomBytes(100, 12)},
                                 {"b.bin", RandomBytes(3000, 13)}};
  fixtures::Publish(server_, "1.0.0", files, "");
  std::string hash = manifest::SHA256Hex(chunk);
  std::string staged = root_ + "/launcher-data/staging/" + hash;
  bool damaged = false;
  fs_.hook = [&](const std::string& op, const std::string& p) -> std::optional<base::Error> {
    if ((op == "read" || op == "open") && p == staged && !std::exchange(damaged, true))
      support::WriteFile(staged, RandomBytes(4096, 99));  // same size, other bytes
    return std::nullopt;
  };
  auto u = New();
  ASSERT_TRUE(Update(*u));
  ExpectInstalled(files);
  EXPECT_TRUE(damaged);
  EXPECT_EQ(client_->CountPrefix(manifest::ChunkKey(hash)), 2);
  EXPECT_EQ(u->stats.FilesRebuilt, 2);
}

// A chunk at the place on disk where planning found it is also used without
// hashing it; when that file changed after planning, the same second pass
// finds the chunk wrong there and fetches it.
TEST_F(Engine, ChunkOnDiskChangedAfterPlanningIsFetched) {
  std::string chunk = RandomBytes(4096, 21);
  fixtures::Publish(server_, "1.0.0", {{"a.bin", chunk + RandomBytes(4096, 22)}}, "");
  ASSERT_TRUE(Update(*New()));
  std::vector<DistFile> v2 = {{"b.bin", chunk}};  // nothing of it to download
  fixtures::Publish(server_, "2.0.0", v2, "");
  std::string old = root_ + "/game/a.bin";
  bool changed = false;
  fs_.hook = [&](const std::string& op, const std::string& p) -> std::optional<base::Error> {
    if (op == "open" && p == old && !std::exchange(changed, true))
      support::WriteFile(old, RandomBytes(8192, 99));  // same size, other bytes
    return std::nullopt;
  };
  auto u = New();
  ASSERT_TRUE(Update(*u));
  ExpectInstalled(v2);
  EXPECT_TRUE(changed);
  EXPECT_EQ(client_->CountPrefix(manifest::ChunkKey(manifest::SHA256Hex(chunk))), 1);
  EXPECT_EQ(u->stats.DownloadedChunks, 1);
  EXPECT_EQ(u->stats.ReusedChunks, 0);
}

TEST_F(Engine, HandEditedStateEntryOutsideTheGameFolderIsNeverTouched) {
  auto v1 = V1();
  fixtures::Publish(server_, "1.0.0", v1, "bin/game");
  ASSERT_TRUE(Update(*New()));
  support::WriteFile(root_ + "/precious.txt", "keep me");
  std::string state = ReadFile(root_ + "/launcher-data/state.json");
  state.replace(
      state.find("\"files\": {"), 10,
      "\"files\": {\n  \"../precious.txt\": {\"size\": 7, \"mtime\": 1, \"sha256\": \"x\"},");
  support::WriteFile(root_ + "/launcher-data/state.json", state);
  auto u = New();
  ASSERT_TRUE(Update(*u));
  EXPECT_EQ(ReadFile(root_ + "/precious.txt"), "keep me");
  EXPECT_FALSE(u->LoadState().Files.contains("../precious.txt"));
}

TEST_F(Engine, BrokenStateFilesAreIgnored) {
  auto v1 = V1();
  fixtures::Publish(server_, "1.0.0", v1, "bin/game");
  ASSERT_TRUE(Update(*New()));
  std::string good = ReadFile(root_ + "/launcher-data/state.json");
  for (std::string bad : {good.substr(0, good.size() / 2), std::string("not json"),
                          std::string(R"({"version": 5, "files": null, "launch": "bin/game"})")}) {
    support::WriteFile(root_ + "/launcher-data/state.json", bad);
    auto u = New();
    ASSERT_TRUE(Update(*u)) << bad;
    EXPECT_EQ(u->stats.FilesUpToDate, 4) << bad;  // adopted again by hashing
    EXPECT_EQ(client_->CountPrefix("chunks/"), 0);
    ExpectInstalled(v1);
  }
}

// Chunks of changing sizes read one after another from a file on disk: each
// read must be exactly its chunk, whatever the buffer held before.
// The installed manifest is read as the run goes, never held whole: what a
// hand-edited copy turns out to break, even at its very end, keeps every
// chunk of it from being lent.
TEST_F(Engine, InstalledManifestLendsChunksOnlyWhenValidToTheEnd) {
  auto v1 = V1();
  std::string pak = v1[1].content;
  pak[4096 * 3 + 7] ^= 0x55;
  std::vector<DistFile> v2 = v1;
  v2[1].content = pak;
  struct Case {
    std::string name;
    std::function<std::string(const std::string&)> edit;
    bool lends;
  } cases[] = {
      {"as installed", [](const std::string& t) { return t; }, true},
      {"another format at the end",
       [](const std::string& t) { return t.substr(0, t.rfind('}')) + R"(,"format":2})"; }, false},
      {"cut short", [](const std::string& t) { return t.substr(0, t.size() - 1); }, false},
  };
  for (const auto& c : cases) {
    std::filesystem::remove_all(root_);
    std::filesystem::remove_all(server_);
    fixtures::Publish(server_, "1.0.0", v1, "bin/game");
    ASSERT_TRUE(Update(*New()));
    const std::string installed = root_ + "/launcher-data/manifest.json";
    support::WriteFile(installed, c.edit(ReadFile(installed)));
    std::string rel = fixtures::Publish(server_, "2.0.0", v2, "bin/game");
    const int pakChunks = static_cast<int>(
        manifest::DecodeManifest(ReadFile(server_ + "/" + rel))->Files[1].Chunks.size());
    auto u = New();
    ASSERT_TRUE(Update(*u)) << c.name;
    ExpectInstalled(v2);
    if (c.lends) {
      EXPECT_EQ(u->stats.DownloadedChunks, 1) << c.name;
      EXPECT_EQ(u->stats.ReusedChunks, pakChunks - 1) << c.name;
    } else {
      EXPECT_EQ(u->stats.DownloadedChunks, pakChunks) << c.name;
      EXPECT_EQ(u->stats.ReusedChunks, 0) << c.name;
    }
  }
}

TEST_F(Engine, AssembleReusesChunksOfChangingSizesFromDisk) {
  std::string src =
      RandomBytes(100, 1) + RandomBytes(150, 2) + RandomBytes(20, 3) + RandomBytes(1000, 4);
  support::WriteFile(root_ + "/old.bin", src);
  manifest::File f;
  f.Path = "new.bin";
  std::map<std::string, ChunkSource> sources;
  int64_t off = 0;
  std::string want;
  for (int64_t size : {100, 150, 20, 1000}) {
    std::string piece = src.substr(static_cast<size_t>(off), static_cast<size_t>(size));
    std::string hash = manifest::SHA256Hex(piece);
    f.Chunks.push_back({hash, size});
    sources[hash] = ChunkSource{root_ + "/old.bin", off, size};
    off += size;
    want += piece;
  }
  f.Size = static_cast<int64_t>(want.size());
  f.SHA256 = manifest::SHA256Hex(want);
  auto u = New();
  u->init();
  SourceLookup lookup = [&](const std::string& h, ChunkSource& out) {
    auto it = sources.find(h);
    if (it == sources.end()) return false;
    out = it->second;
    return true;
  };
  ASSERT_TRUE(u->assemble(base::Context::Background(), root_ + "/new.bin.shnew", root_ + "/staging",
                          lookup, f));
  EXPECT_EQ(ReadFile(root_ + "/new.bin.shnew"), want);
  EXPECT_EQ(u->stats.ReusedChunks, 4);
  EXPECT_EQ(client_->CountPrefix("chunks/"), 0);
}

TEST(ChunksToKeepInFlight, FollowTheRoundTripWithinWhatThePointerAllows) {
  using std::chrono::microseconds;
  struct Case {
    int allowed;
    std::optional<microseconds> rtt;
    int want;
  } cases[] = {
      {64, std::nullopt, 64},          {64, microseconds(40), 8},    {64, microseconds(1000), 8},
      {64, microseconds(1001), 16},    {64, microseconds(5000), 40}, {64, microseconds(80000), 64},
      {256, microseconds(80000), 256}, {12, microseconds(40), 8},    {8, microseconds(80000), 8},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ChunksToKeepInFlight(c.allowed, c.rtt), c.want)
        << c.allowed << " " << (c.rtt ? c.rtt->count() : -1);
  }
}

TEST(DownloadDetail, Lines) {
  struct Case {
    int64_t done, total;
    double secs;
    std::string want;
  } cases[] = {
      {50'000'000, 200'000'000, 10, "50.0 of 200.0 MB  \u00b7  5.0 MB/s  \u00b7  31 s left"},
      {100'000'000, 1'000'000'000, 20, "100.0 of 1000.0 MB  \u00b7  5.0 MB/s  \u00b7  4 min left"},
      {10'000'000, 10'000'000'000, 10,
       "10.0 of 10000.0 MB  \u00b7  1.0 MB/s  \u00b7  2 h 46 min left"},
      {200'000'000, 200'000'000, 40, "200.0 of 200.0 MB  \u00b7  5.0 MB/s"},
  };
  for (const auto& c : cases) EXPECT_EQ(downloadDetail(c.done, c.total, c.secs), c.want);
}

TEST(RemoveEmptyParents, StopsAtTheRootAndAtNonEmptyFolders) {
  support::TempDir tmp;
  const std::string dir = tmp.path().string();
  support::WriteFile(dir + "/game/a/keep.txt", "x");
  ASSERT_TRUE(base::RealFS().MkdirAll(dir + "/game/a/b/c", 0755));
  removeEmptyParents(base::RealFS(), dir + "/game/a/b/c/", dir + "/game");
  EXPECT_FALSE(support::Exists(dir + "/game/a/b"));
  EXPECT_TRUE(support::Exists(dir + "/game/a"));
  ASSERT_TRUE(base::RealFS().Remove(dir + "/game/a/keep.txt"));
  removeEmptyParents(base::RealFS(), dir + "/game/a", dir + "/game");
  EXPECT_TRUE(support::Exists(dir + "/game"));
}

}  // namespace
}  // namespace update

namespace update {
namespace {

// While the game runs nothing is replaced, as when Windows refuses the swap:
// the installed version stays whole, and the staged chunks make the next
// run a rebuild without a download.
TEST_F(Engine, RunningGameStopsTheSwapAndTheNextRunDownloadsNothing) {
  auto v1 = V1();
  fixtures::Publish(server_, "1.0.0", v1, "bin/game");
  ASSERT_TRUE(Update(*New()));
  auto v2 = v1;
  v2[1].content += RandomBytes(9000, 42);
  fixtures::Publish(server_, "2.0.0", v2, "bin/game");

  auto u = New();
  u->gameRunning = [] { return true; };
  auto s = Update(*u);
  ASSERT_FALSE(s);
  EXPECT_TRUE(s.error().Is(base::ErrorKind::kGameRunning));
  EXPECT_EQ(s.error().message(), "Vantorra is running: close the game and try again");
  ExpectInstalled(v1);
  EXPECT_EQ(u->installedVersion(), "1.0.0");
  EXPECT_FALSE(support::Exists(root_ + "/game/data/Main.pak.shnew"));
  EXPECT_GT(client_->CountPrefix("chunks/"), 0);

  auto next = New();
  next->gameRunning = [] { return false; };
  ASSERT_TRUE(Update(*next));
  EXPECT_EQ(client_->CountPrefix("chunks/"), 0);
  ExpectInstalled(v2);
}

}  // namespace
}  // namespace update

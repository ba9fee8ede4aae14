// The update run: decide whether the install is current, fetch and check the
// manifest, plan which chunks come from disk and which from the server,
// download, rebuild every changed file beside its target, swap them in
// together, delete what the new version dropped, and record the result. The
// steps are here; the download and rebuild in rebuild_pipeline.cc, the swap
// and the record in swap.cc, their threads in update_run.h.
#include <algorithm>
#include <cstdint>
#include <exception>
#include <new>
#include <string_view>
#include <vector>

#include "base/heap.h"
#include "base/sha256.h"
#include "update/aside.h"
#include "update/disk_space.h"
#include "update/offline.h"
#include "update/plan.h"
#include "update/update_run.h"
#include "update/update_size.h"
#include "update/updater.h"

namespace update {
namespace {

constexpr int64_t kManifestLimit = 256ll << 20;

}  // namespace

base::Status UpdateRun::Go() {
  if (auto s = FetchManifest(); !s) return s;
  if (auto s = PlanRun(); !s) return s;
  // Until every file is rebuilt the state isn't needed, and its file
  // still says what it did when the run began: a large game's table of
  // files waits there. The installed manifest and planning's working
  // tables are gone too.
  st_ = nullptr;
  u_.ForgetState();
  base::ReleaseFreeHeap();
  auto s = DownloadAndRebuild();
  if (!s) {
    if (s.error().Is(base::ErrorKind::kNoSpace)) u_.Log->Logf("disk full: {}", s.error().message());
    return base::Fail(RunSpaceFailure(fs_, u_.Root, staging_, plan_, std::move(s.error())));
  }
  PlanClearing();
  DropChunks();
  fs_.ReleaseWriteBuffers();
  base::ReleaseFreeHeap();
  LoadStateAgain();
  if (auto s = Replace(); !s) return s;
  DeleteDropped();
  return Record();
}

base::Status UpdateRun::FetchManifest() {
  u_.ui->Status(fmt::format("Checking files for version {}...", latest_.Version));
  // On the pointer's connection, which many chunks in flight then share.
  auto body = u_.getStreamed(ctx_, latest_.Manifest, std::chrono::seconds(60), kManifestLimit,
                             latest_.ManifestSize);
  if (!body) return base::Fail(OfflineError(body.error()));
  if (static_cast<int64_t>(body->size()) != latest_.ManifestSize ||
      manifest::SHA256Hex(*body) != latest_.ManifestSHA256) {
    return base::Fail(base::Error(
        "manifest doesn't match latest.json (CDN still updating? try again in a minute)"));
  }
  // The text is needed again only at the end, as the installed copy; a
  // large game's runs to megabytes, so it waits on disk under the name
  // writeAtomic would give it, and the records are read from there: the
  // text and its records are never held at once. Where it can't be
  // written it stays here.
  std::string part = installedManifestPath() + ".part";
  base::Result<manifest::Manifest> decoded;
  if (fs_.WriteFile(part, *body, 0644)) {
    bodyPart_ = std::move(part);
    std::string().swap(*body);  // assigning an empty string keeps the block
    decoded = DecodeManifestOnDisk();
  } else {
    (void)fs_.Remove(part);
    decoded = manifest::DecodeManifest(*body);
    if (!decoded) return base::Fail(base::Error::Wrap("manifest", decoded.error()));
    body_ = std::move(*body);
  }
  if (!decoded) return base::Fail(decoded.error());
  m_ = std::move(*decoded);
  if (auto s = m_.Validate(); !s) return s;
  if (auto s = CheckFileFolderConflicts(m_); !s) return s;
  return {};
}

base::Result<manifest::Manifest> UpdateRun::DecodeManifestOnDisk() {
  auto file = fs_.OpenRead(bodyPart_);
  if (!file) return base::Fail(base::Error::Wrap("manifest", file.error()));
  base::Sha256 sum;
  int64_t size = 0;
  auto decoded = manifest::DecodeManifest([&](char* buf, size_t n) -> base::Result<size_t> {
    auto got = (*file)->Read(buf, n);
    if (got) {
      sum.Update(buf, *got);
      size += static_cast<int64_t>(*got);
    }
    return got;
  });
  if (!decoded) return base::Fail(base::Error::Wrap("manifest", decoded.error()));
  if (size != latest_.ManifestSize || sum.FinishHex() != latest_.ManifestSHA256)
    return base::Fail(base::Error("manifest changed on disk while it was read"));
  return decoded;
}

base::Status UpdateRun::PlanRun() {
  // When the state says the installed manifest is this very one (a -verify
  // run, or a repair of files changed since), it isn't read again.
  const bool same = !st_->ManifestSHA.empty() && st_->ManifestSHA == latest_.ManifestSHA256;
  PlanInput in;
  in.next = &m_;
  if (same) {
    in.installed = &m_;
  } else {
    in.installed_files = [this](const auto& each, const auto& restart) {
      return u_.forEachInstalledFile(each, restart);
    };
  }
  in.state = st_;
  in.game_dir = u_.GameDir;
  in.staging = staging_;
  in.verify = u_.Verify;
  in.trusted = [this](const std::string& path) { return u_.trusted(path); };
  auto plan = MakePlan(fs_, in);
  if (!plan) return base::Fail(plan.error());
  plan_ = std::move(*plan);
  u_.stats.FilesUpToDate += plan_.UpToDate();
  u_.stats.StagedChunks += plan_.staged_chunks;
  KeepOnlyWhatIsRebuilt();
  if (auto s = CheckRunSpace(fs_, u_.Root, u_.GameDir, staging_, plan_); !s) {
    LogPlan();
    return s;
  }
  return {};
}

void UpdateRun::KeepOnlyWhatIsRebuilt() {
  fileCount_ = m_.Files.size();
  plan_.actions = {};
  // Every file rebuilt (a fresh install): all stay where they are, and a
  // second array of them would only double a large game's records.
  if (plan_.rebuild.size() == m_.Files.size()) return;
  constexpr uint32_t kGone = UINT32_MAX;
  std::vector<uint32_t> at(m_.Files.size(), kGone);
  uint32_t count = 0;
  auto keep = [&](const manifest::File* f) {
    uint32_t& i = at[static_cast<size_t>(f - m_.Files.data())];
    if (i == kGone) i = count++;
  };
  for (const auto* f : plan_.rebuild) keep(f);
  for (const Drop& d : plan_.drops) {
    if (d.renamed) keep(d.renamed);
  }
  std::vector<manifest::File> kept(count);
  auto moved = [&](const manifest::File* f) {
    return &kept[at[static_cast<size_t>(f - m_.Files.data())]];
  };
  for (auto*& f : plan_.rebuild) f = moved(f);
  for (Drop& d : plan_.drops) {
    if (d.renamed) d.renamed = moved(d.renamed);
  }
  // A file moves with its chunks where they are: the plan's tables view
  // their hashes. The new spellings that aren't rebuilt keep no chunks.
  for (size_t i = 0; i < m_.Files.size(); ++i) {
    if (at[i] != kGone) kept[at[i]] = std::move(m_.Files[i]);
  }
  for (size_t k = plan_.rebuild.size(); k < kept.size(); ++k)
    std::vector<manifest::Chunk>().swap(kept[k].Chunks);
  m_.Files = std::move(kept);
}

void UpdateRun::LogPlan() {
  std::string line = fmt::format(
      "version {}: {} files, {} to rebuild, {} chunks ({} bytes) to download", m_.Version,
      fileCount_, plan_.rebuild.size(), plan_.download.size(), plan_.download_bytes);
  // What goes over the network, where the publisher said.
  if (auto stored = storedBytes(plan_.download); stored && !plan_.download.empty())
    line += fmt::format(", {} bytes to fetch", *stored);
  u_.Log->Log(line);
}
// Nothing may escape the engine as an exception: whatever a hostile server
// or a full machine causes ends as a failed update, which keeps the
// installed game playable.
base::Status Updater::Run(const base::Context& ctx, const manifest::Latest& latest) {
  try {
    return runUpdate(ctx, latest);
  } catch (const std::bad_alloc&) {
    return base::Fail(base::Error("out of memory"));
  } catch (const std::exception& e) {
    return base::Fail(base::Errorf("update stopped: {}", e.what()));
  }
}

base::Status Updater::runUpdate(const base::Context& ctx, const manifest::Latest& latest) {
  init();
  inFlight = ChunksToKeepInFlight(manifest::ChunksInFlight(latest), http_->RoundTrip());
  streamChunks = inFlight > kBaseInFlight;
  if (manifest::ChunksInFlight(latest) > kBaseInFlight) {
    auto rtt = http_->RoundTrip();
    Log->Logf("chunk requests in flight: {} of {} allowed (round trip {})", inFlight,
              manifest::ChunksInFlight(latest),
              rtt ? fmt::format("{:.2f} ms", static_cast<double>(rtt->count()) / 1000) : "unknown");
  }
  const StateHeader& st = LoadStateHeader(latest);
  (void)fs->MkdirAll(GameDir, 0755);
  (void)fs->MkdirAll(DataDir, 0755);
  std::string staging = base::JoinPath(DataDir, "staging");
  std::string asideJournal = base::JoinPath(DataDir, "moved-aside.json");

  if (st.ManifestSHA == latest.ManifestSHA256 && !Verify && allTrusted()) {
    Log->Logf("up to date: {}", st.Version);
    stats.FilesUpToDate = static_cast<int>(stateFileCount());
    // A run killed after saving the state leaves its staging folder (and
    // perhaps the journal of what it moved aside) behind. Clearing them
    // reads no game file's content.
    (void)fs->RemoveAll(staging);
    if (fs->Stat(asideJournal)) {
      Aside aside(*fs, GameDir, asideJournal);
      aside.Recover();
      aside.Finish(*Log, [](const std::string&) { return false; });
    }
    return {};
  }

  Aside aside(*fs, GameDir, asideJournal);
  aside.Recover();
  return UpdateRun(*this, ctx, latest, std::move(staging), aside).Go();
}

void removeEmptyParents(base::FileSystem& fs, const std::string& folder, const std::string& root) {
  std::string dir = base::CleanPath(folder);
  std::string top = base::CleanPath(root);
  // Only real, empty folders go: a linked folder stays, whatever it holds.
  while (dir.size() > top.size() && dir.starts_with(top) && fs.RemoveDir(dir)) {
    dir = std::string(base::Dir(dir));
  }
}

}  // namespace update

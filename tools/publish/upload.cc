/*
 * Lists the folder, sorts its objects into stages, checks the pointers, and then uploads one stage
 * after another with workers running in parallel inside each. The pointer check covers the whole
 * listing first, so a folder that fails it sends nothing. Workers only read the sorted lists and
 * report through atomic counters, which become the summary after the last stage. On an error no
 * summary is returned, but objects already put stay in the store, where the next run compares them
 * and skips those that match.
 */
#include "tools/publish/upload.h"

#include <atomic>
#include <set>

#include "base/fs.h"
#include "base/parallel.h"
#include "tools/publish/layout.h"

namespace publish {
namespace {

// Every pointer's manifest, blobs and launcher are in the folder: otherwise
// the upload would put up a release that no launcher can install. And no
// pointer replaces a newer one in the store: an upload from a stale folder
// would take every launcher back to an older release.
base::Status CheckPointers(FolderStore& folder, const UploadOptions& opts,
                           const std::vector<ObjectInfo>& objects) {
  // Collects the keys first, because a pointer may be listed before the objects it leads to.
  std::set<std::string, std::less<>> have;
  for (const ObjectInfo& o : objects) have.insert(o.key);
  for (const ObjectInfo& o : objects) {
    if (StageOf(o.key) != Stage::kPointer) continue;
    auto missing = [&](const std::string& what) {
      return base::Fail(base::Errorf("{}: {} is missing from the folder", o.key, what));
    };
    auto text = folder.Get(o.key);
    if (!text) return base::Fail(text.error());
    auto latest = ReadPointer(text->value_or(""));
    if (!latest) return base::Fail(base::Error::Wrap(o.key, latest.error()));
    if (!have.contains(latest->Manifest)) return missing(latest->Manifest);
    if (latest->Launcher && !have.contains(latest->Launcher->Path)) {
      return missing(latest->Launcher->Path);
    }
    auto manifestText = folder.Get(latest->Manifest);
    if (!manifestText) return base::Fail(manifestText.error());
    std::string absent;
    auto s = ForEachChunkKey(manifestText->value_or(""), [&](const std::string& key) {
      // The callback has no way to stop the walk, so it keeps the first missing key and lets later
      // ones pass; the error names that one.
      if (absent.empty() && !have.contains(key)) absent = key;
    });
    if (!s) return base::Fail(base::Error::Wrap(latest->Manifest, s.error()));
    if (!absent.empty()) return missing(absent);

    // Skips only the comparison with the store. The folder must be complete even with
    // `allow_older`.
    if (opts.allow_older) continue;
    auto remoteText = opts.store->Get(o.key);
    if (!remoteText) return base::Fail(remoteText.error());
    // With no pointer in the store, or the same bytes there, nothing newer can be replaced.
    if (!*remoteText || **remoteText == **text) continue;
    // A store pointer that doesn't parse gives no time to compare and doesn't hold the upload
    // back. Nor does an equal time.
    auto remote = ReadPointer(**remoteText);
    // RFC 3339 UTC texts of one form order as their times do.
    if (remote && remote->Published > latest->Published) {
      return base::Fail(base::Errorf(
          "{}: the store has a newer release ({} published {}) than the folder ({} published {}); "
          "--allow-older replaces it",
          o.key, base::Quote(remote->Version), remote->Published, base::Quote(latest->Version),
          latest->Published));
    }
  }
  return {};
}

}  // namespace

base::Result<UploadSummary> Upload(const UploadOptions& opts) {
  FolderStore folder(opts.folder);
  auto listed = folder.List("");
  if (!listed) return base::Fail(listed.error());
  UploadSummary sum;
  constexpr Stage kOrder[] = {Stage::kBlob, Stage::kRelease, Stage::kChannel, Stage::kPointer};
  // Filled by the enumerator's value but read by position in `kOrder`, so the first four `Stage`
  // values must number the stages in that same order. `kOther` is filtered out before it could
  // index past the end.
  std::vector<std::vector<const ObjectInfo*>> stages(std::size(kOrder));
  uint64_t total = 0;
  for (const ObjectInfo& o : *listed) {
    Stage stage = StageOf(o.key);
    if (stage == Stage::kOther) {
      sum.ignored.push_back(o.key);
      continue;
    }
    // Points into `listed`, which must stay unchanged until the last stage is done.
    stages[static_cast<size_t>(stage)].push_back(&o);
    total += static_cast<uint64_t>(o.size);
  }
  if (auto s = CheckPointers(folder, opts, *listed); !s) return base::Fail(s.error());

  std::atomic<size_t> sent{0}, skipped{0};
  std::atomic<uint64_t> bytesSent{0}, bytesSkipped{0};
  if (opts.progress) opts.progress->Begin("Uploading", total);
  for (size_t stage = 0; stage < stages.size(); ++stage) {
    const bool immutable = kOrder[stage] == Stage::kBlob || kOrder[stage] == Stage::kRelease;
    const auto& objects = stages[stage];
    auto done = base::ParallelFor(
        objects.size(), static_cast<size_t>(std::max(opts.jobs, 1)),
        [&](size_t i, size_t) -> base::Status {
          const ObjectInfo& o = *objects[i];
          const uint64_t size = static_cast<uint64_t>(o.size);
          // Added when the object is taken up, whether it is then skipped or sent, so the amounts
          // add up to the `total` given to Begin.
          if (opts.progress) opts.progress->Add(size);
          auto readLocal = [&]() -> base::Result<std::string> {
            auto read = folder.Get(o.key);
            if (!read) return base::Fail(read.error());
            if (!*read) return base::Fail(base::Errorf("{}: vanished from the folder", o.key));
            return std::move(**read);
          };
          std::optional<std::string> data;
          bool there = false;
          if (immutable) {
            // Named by their hash: the same size means the whole object is there.
            auto head = opts.store->Head(o.key);
            if (!head) return base::Fail(head.error());
            // Head spares fetching the stored object, and the local file isn't read either unless
            // it has to be sent.
            there = head->has_value() && (*head)->size == o.size;
          } else {
            // These keys keep their name while their content changes, and a size proves nothing:
            // versions "2.0" and "2.1" are equally long. So both texts are read and compared.
            auto local = readLocal();
            if (!local) return base::Fail(local.error());
            auto current = opts.store->Get(o.key);
            if (!current) return base::Fail(current.error());
            // An absent object is an empty optional, which equals no string, so it counts as not
            // there.
            there = *current == *local;
            data = std::move(*local);
          }
          if (there) {
            skipped.fetch_add(1);
            bytesSkipped.fetch_add(size);
            return {};
          }
          // Only the immutable path gets here without data; the other one already holds the text
          // it compared.
          if (!data) {
            auto local = readLocal();
            if (!local) return base::Fail(local.error());
            data = std::move(*local);
          }
          // A dry run differs only here: reads, comparisons and counters are the same, so its
          // summary tells what a real run would send.
          if (!opts.dry_run) {
            if (auto s = opts.store->Put(o.key, *data, HeadersFor(o.key)); !s) return s;
          }
          sent.fetch_add(1);
          bytesSent.fetch_add(data->size());
          return {};
        });
    // Returning here keeps later stages from starting, the pointers among them.
    if (!done) {
      if (opts.progress) opts.progress->End();
      return base::Fail(done.error());
    }
  }
  if (opts.progress) opts.progress->End();
  sum.sent = sent.load();
  sum.skipped = skipped.load();
  sum.bytes_sent = bytesSent.load();
  sum.bytes_skipped = bytesSkipped.load();
  return sum;
}

}  // namespace publish

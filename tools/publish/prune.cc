/*
 * Works as a mark and sweep over the keys of a store. Prune finds the channels, KeepChannel
 * gathers the manifests each one needs, and every manifest that stays is read for the blobs it
 * lists. What is left over and old enough collects in one list, and deleting starts only after all
 * listing and reading has succeeded.
 */
#include "tools/publish/prune.h"

#include <algorithm>
#include <set>

#include "tools/publish/history.h"
#include "tools/publish/layout.h"

namespace publish {
namespace {

using Keys = std::set<std::string, std::less<>>;

// The manifests a channel keeps: see prune.h.
base::Status KeepChannel(ObjectStore& store, const std::string& channel, const PruneOptions& opts,
                         Keys& manifests) {
  const std::string historyKey = HistoryKey(channel);
  auto historyText = store.Get(historyKey);
  if (!historyText) return base::Fail(historyText.error());
  if (*historyText) {
    auto history = ParseHistory(**historyText);
    if (!history) return base::Fail(base::Error::Wrap(historyKey, history.error()));
    // A negative keep counts as 0; cast without the clamp it would wrap to a huge number.
    const size_t keep = static_cast<size_t>(std::max(opts.keep, 0));
    const auto since = opts.now - opts.grace;
    for (size_t i = 0; i < history->size(); ++i) {
      // The newest release is last: with 4 releases and keep 2, i = 2 is the first kept by count,
      // since 2 + 2 >= 4.
      const Release& r = (*history)[i];
      // ParseHistory has checked the time.
      if (i + keep >= history->size() || *ParseRfc3339Utc(r.published) >= since) {
        manifests.insert(r.manifest);
      }
    }
  }
  const std::string pointerKey = "channels/" + channel + "/latest.json";
  auto pointer = store.Get(pointerKey);
  if (!pointer) return base::Fail(pointer.error());
  if (*pointer) {
    auto latest = ReadPointer(**pointer);
    if (!latest) return base::Fail(base::Error::Wrap(pointerKey, latest.error()));
    manifests.insert(latest->Manifest);
  }
  return {};
}

}  // namespace

base::Result<PruneSummary> Prune(const PruneOptions& opts) {
  ObjectStore& store = *opts.store;
  PruneSummary sum;
  const int64_t since = std::chrono::duration_cast<std::chrono::nanoseconds>(
                            (opts.now - opts.grace).time_since_epoch())
                            .count();

  auto channelFiles = store.List("channels/");
  if (!channelFiles) return base::Fail(channelFiles.error());
  for (const ObjectInfo& o : *channelFiles) {
    Stage stage = StageOf(o.key);
    if (stage != Stage::kPointer && stage != Stage::kChannel) continue;
    // 9 is the length of "channels/". In "channels/main/latest.json" the last slash is at 13, so
    // 13 - 9 = 4 characters give "main".
    std::string channel = o.key.substr(9, o.key.rfind('/') - 9);
    // Comparing with the last name alone drops repeats only while a channel's keys are listed next
    // to each other.
    if (sum.channels.empty() || sum.channels.back() != channel) sum.channels.push_back(channel);
  }
  Keys keptManifests;
  for (const std::string& channel : sum.channels) {
    if (auto s = KeepChannel(store, channel, opts, keptManifests); !s) return base::Fail(s.error());
  }

  auto manifests = store.List("manifests/");
  if (!manifests) return base::Fail(manifests.error());
  std::vector<ObjectInfo> doomed;
  Keys keptBlobs;
  for (const ObjectInfo& m : *manifests) {
    if (StageOf(m.key) != Stage::kRelease) continue;
    if (!keptManifests.contains(m.key) && m.mtime_ns < since) {
      doomed.push_back(m);
      continue;
    }
    ++sum.kept_manifests;
    auto text = store.Get(m.key);
    if (!text) return base::Fail(text.error());
    // Skipping a kept manifest that is gone would leave its blobs unmarked, and they would be
    // deleted below.
    if (!*text) return base::Fail(base::Errorf("{}: vanished while pruning", m.key));
    auto s = ForEachChunkKey(**text, [&](const std::string& key) { keptBlobs.insert(key); });
    if (!s) return base::Fail(base::Error::Wrap(m.key, s.error()));
  }
  auto blobs = store.List("chunks/");
  if (!blobs) return base::Fail(blobs.error());
  for (const ObjectInfo& b : *blobs) {
    if (StageOf(b.key) != Stage::kBlob) continue;
    if (keptBlobs.contains(b.key) || b.mtime_ns >= since) {
      ++sum.kept_blobs;
    } else {
      doomed.push_back(b);
    }
  }
  // Manifests were added to the list first, which is what puts them before the blobs here.
  for (const ObjectInfo& o : doomed) {
    sum.bytes += static_cast<uint64_t>(o.size);
    if (!opts.dry_run) {
      if (auto s = store.Delete(o.key); !s) return base::Fail(s.error());
    }
  }
  sum.deleted = std::move(doomed);
  return sum;
}

}  // namespace publish

/*
 * Follows the links of a published folder from the signed pointer to the feed, the manifest, the
 * chunk blobs and the launcher file, adding a line to the report for each mismatch. It returns
 * early only where the next step has nothing to work on, such as an unreadable pointer or a
 * manifest that doesn't decode; a wrong size or hash is noted and the check goes on. Blobs are
 * read by parallel workers, the rest on the calling thread. Report fields are filled along the
 * way, so after an early return the later ones keep their defaults.
 */
#include "tools/publish/verify.h"

#include <algorithm>
#include <mutex>
#include <unordered_set>

#include "base/fs.h"
#include "base/parallel.h"
#include "base/sha256.h"
#include "manifest/blob.h"
#include "manifest/latest.h"
#include "manifest/manifest.h"

namespace publish {
namespace {

// The launcher refuses a blob longer than the chunk plus this much.
constexpr int64_t kBlobSlack = 1024;

}  // namespace

VerifyReport Verify(const std::string& outDir, const std::string& channel,
                    std::string_view publicKey, int jobs, Progress* progress) {
  VerifyReport r;
  auto problem = [&](std::string text) { r.problems.push_back(std::move(text)); };

  const std::string pointerPath = base::JoinPath(outDir, "channels/" + channel + "/latest.json");
  auto pointerText = base::RealFS().ReadFile(pointerPath);
  if (!pointerText) {
    problem(pointerText.error().message());
    return r;
  }
  // Nothing in the pointer is used before its signature holds against `publicKey`; if it doesn't,
  // this is the last problem reported.
  auto latest = manifest::Open(*pointerText, publicKey);
  if (!latest) {
    problem(fmt::format("{}: {}", pointerPath, latest.error().message()));
    return r;
  }
  r.version = latest->Version;
  // Either field is enough to require the feed, and each is compared only if the pointer has it. A
  // pointer with neither leaves a feed file unchecked.
  if (!latest->ChangelogSHA256.empty() || latest->ChangelogSize) {
    // The launcher shows the notes only when they are the ones the pointer names.
    const std::string feedPath = base::JoinPath(outDir, "channels/" + channel + "/changelog.json");
    auto feed = base::RealFS().ReadFile(feedPath);
    if (!feed) {
      problem(feed.error().message());
    } else if ((latest->ChangelogSize &&
                static_cast<int64_t>(feed->size()) != *latest->ChangelogSize) ||
               (!latest->ChangelogSHA256.empty() &&
                manifest::SHA256Hex(*feed) != latest->ChangelogSHA256)) {
      problem(fmt::format("{}: not the feed the pointer names; launchers won't show it", feedPath));
    }
  }
  // The signature alone doesn't catch a pointer copied from another channel's folder, since it is
  // still validly signed.
  if (latest->Channel != channel) {
    problem(fmt::format("{}: channel {} in a pointer of channel {}", pointerPath,
                        base::Quote(latest->Channel), base::Quote(channel)));
  }
  // The paths in the pointer come from the folder under test: keep them inside it.
  if (auto s = manifest::CheckPath(latest->Manifest); !s) {
    problem(fmt::format("{}: manifest: {}", pointerPath, s.error().message()));
    return r;
  }
  const std::string manifestPath = base::JoinPath(outDir, latest->Manifest);
  auto manifestText = base::RealFS().ReadFile(manifestPath);
  if (!manifestText) {
    problem(manifestText.error().message());
    return r;
  }
  // Size and hash are reported separately, so one changed length usually gives two lines. Decoding
  // is still tried, to find problems further down.
  if (static_cast<int64_t>(manifestText->size()) != latest->ManifestSize) {
    problem(fmt::format("{}: {} bytes, the pointer says {}", manifestPath, manifestText->size(),
                        latest->ManifestSize));
  }
  if (manifest::SHA256Hex(*manifestText) != latest->ManifestSHA256) {
    problem(fmt::format("{}: SHA-256 differs from the pointer's", manifestPath));
  }
  auto m = manifest::DecodeManifest(*manifestText);
  if (!m) {
    problem(fmt::format("{}: {}", manifestPath, m.error().message()));
    return r;
  }
  if (auto s = m->Validate(); !s) {
    problem(fmt::format("{}: {}", manifestPath, s.error().message()));
    return r;
  }
  r.files = m->Files.size();
  int64_t total = 0;
  for (const auto& f : m->Files) total += f.Size;
  r.bytes = total;
  if (total != latest->TotalSize) {
    problem(fmt::format("{}: total size {}, the files add up to {}", pointerPath, latest->TotalSize,
                        total));
  }
  // An empty launch path is accepted; one that is set must match a listed path exactly.
  if (!m->Launch.empty() &&
      std::none_of(m->Files.begin(), m->Files.end(),
                   [&](const manifest::File& f) { return f.Path == m->Launch; })) {
    problem(fmt::format("{}: launch path {} is not one of the files", manifestPath,
                        base::Quote(m->Launch)));
  }

  std::vector<const manifest::Chunk*> chunks;
  // Chunks with equal hashes share one blob, so each hash is checked once, with the size of its
  // first occurrence. The pointers lead into `m->Files`, which must not change while workers run.
  std::unordered_set<std::string> seen;
  for (const auto& f : m->Files) {
    for (const auto& c : f.Chunks) {
      if (seen.insert(c.Hash.str()).second) chunks.push_back(&c);
    }
  }
  r.chunks = chunks.size();
  // One slot per chunk: workers write to different elements and need no lock, and the report
  // follows the manifest's order whichever worker ends first.
  std::vector<std::string> chunkProblems(chunks.size());
  if (progress) {
    uint64_t chunkBytes = 0;
    for (const manifest::Chunk* c : chunks) chunkBytes += static_cast<uint64_t>(c->Size);
    progress->Begin("Checking", chunkBytes);
  }
  (void)base::ParallelFor(
      chunks.size(), static_cast<size_t>(std::max(jobs, 0)), [&](size_t i, size_t) -> base::Status {
        // The task returns success even for a bad blob, so that one failure doesn't keep the
        // others from being checked. That is why the result of ParallelFor is dropped.
        const manifest::Chunk& c = *chunks[i];
        std::string path = base::JoinPath(outDir, manifest::ChunkKey(c.Hash.text()));
        auto blob = base::RealFS().ReadFile(path);
        if (!blob) {
          chunkProblems[i] = blob.error().message();
        } else if (static_cast<int64_t>(blob->size()) > c.Size + kBlobSlack) {
          chunkProblems[i] =
              fmt::format("{}: blob of {} bytes for a chunk of {}, more than the launcher accepts",
                          path, blob->size(), c.Size);
        } else if (auto content = manifest::DecodeBlob(std::move(*blob), c.Hash.text(), c.Size);
                   !content) {
          chunkProblems[i] = fmt::format("{}: {}", path, content.error().message());
        }
        // Counted for failed blobs too, so the progress reaches the sum given to Begin.
        if (progress) progress->Add(static_cast<uint64_t>(c.Size));
        return {};
      });
  if (progress) progress->End();
  // Merged after the workers are done, because `problem` appends to a vector without a lock.
  for (auto& p : chunkProblems) {
    if (!p.empty()) problem(std::move(p));
  }

  if (latest->Launcher) {
    const manifest::Artifact& a = *latest->Launcher;
    // A bad path is reported and the file is not read, for the same reason as with the manifest's
    // path.
    if (auto s = manifest::CheckPath(a.Path); !s) {
      problem(fmt::format("{}: launcher: {}", pointerPath, s.error().message()));
    } else {
      std::string path = base::JoinPath(outDir, a.Path);
      auto data = base::RealFS().ReadFile(path);
      if (!data) {
        problem(data.error().message());
      } else if (static_cast<int64_t>(data->size()) != a.Size ||
                 base::Sha256HexOf(*data) != a.SHA256) {
        problem(fmt::format("{}: size or SHA-256 differs from the pointer's launcher", path));
      }
    }
  }
  return r;
}

}  // namespace publish

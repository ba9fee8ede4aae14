/*
 * Adds up the bytes an update plan will write and compares the sum with the free space of the
 * volumes involved. SpaceNeeded does the counting both for CheckRunSpace, before the run, and for
 * RunSpaceFailure, after a write found the disk full; both word their failure through
 * NoSpaceError.
 */
#include "update/disk_space.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>

namespace update {
namespace {

constexpr int64_t kBlock = 4096;

int64_t Blocks(int64_t bytes) {
  // Rounds up: 1 and 4096 give 4096, 4097 gives 8192. Sizes within a block of INT64_MAX are caught
  // first, as the addition would overflow.
  return bytes > INT64_MAX - kBlock ? INT64_MAX : (bytes + kBlock - 1) / kBlock * kBlock;
}

// A hostile manifest's sizes may add up past 64 bits: the sum stops at the top.
void Add(int64_t& sum, int64_t n) {
  if (__builtin_add_overflow(sum, n, &sum)) sum = INT64_MAX;
}

}  // namespace

int64_t SpaceNeeded(base::FileSystem& fs, const Plan& plan, const std::string& staging) {
  int64_t need = 0;
  for (const ChunkToFetch& c : plan.download) {
    if (!staging.empty()) {
      auto fi = fs.Stat(base::JoinPath(staging, c.hash().text().view()));
      // Only the size is compared, so a staged copy of another length still counts in full.
      if (fi && fi->size == c.size()) continue;
    }
    Add(need, Blocks(c.size()));
  }
  for (const manifest::File* f : plan.rebuild) Add(need, Blocks(f->Size));
  return need;
}

std::string spaceText(int64_t bytes, int64_t scale) {
  const double b = static_cast<double>(bytes);
  // A negative scale lets bytes pick its own unit; 800,000,000 at scale 1,400,000,000 gives 0.8
  // GB, not 800.0 MB.
  if ((scale < 0 ? bytes : scale) >= 1'000'000'000) return fmt::format("{:.1f} GB", b / 1e9);
  return fmt::format("{:.1f} MB", b / 1e6);
}

base::Error NoSpaceError(int64_t needed, const std::string& folder, int64_t free) {
  return base::Error(
      fmt::format("Not enough disk space: the update needs {} free in {}, {} are free",
                  spaceText(needed, std::max(needed, free)), folder,
                  spaceText(free, std::max(needed, free))),
      base::ErrorKind::kNoSpace);
}

base::Status CheckFreeSpace(base::FileSystem& fs, const std::string& folder, int64_t needed) {
  auto free = fs.FreeSpace(folder);
  if (!free || *free >= needed) return {};
  return base::Fail(NoSpaceError(needed, folder, *free));
}

base::Status CheckRunSpace(base::FileSystem& fs, const std::string& root,
                           const std::string& gameDir, const std::string& staging,
                           const Plan& plan) {
  auto game = fs.Stat(gameDir);
  auto stage = fs.Stat(staging);
  // If either Stat fails, the split is skipped and the whole need is checked against root.
  if (game && stage && game->dev != stage->dev) {
    Plan chunksOnly;
    chunksOnly.download = plan.download;
    Plan filesOnly;
    filesOnly.rebuild = plan.rebuild;
    if (auto s = CheckFreeSpace(fs, gameDir, SpaceNeeded(fs, filesOnly)); !s) return s;
    return CheckFreeSpace(fs, staging, SpaceNeeded(fs, chunksOnly));
  }
  return CheckFreeSpace(fs, root, SpaceNeeded(fs, plan));
}

base::Error RunSpaceFailure(base::FileSystem& fs, const std::string& root,
                            const std::string& staging, const Plan& plan, base::Error err) {
  // An error already in this wording keeps the figures it was made with.
  if (!err.Is(base::ErrorKind::kNoSpace) || err.message().starts_with("Not enough disk space"))
    return err;
  auto free = fs.FreeSpace(root);
  return NoSpaceError(SpaceNeeded(fs, plan, staging), root, free ? *free : 0);
}

}  // namespace update

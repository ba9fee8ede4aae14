/*
 * Inverts the files' chunk lists into an index from table entry to files, so staging a chunk
 * touches only its users. Each file counts its outstanding references down, and the call that
 * reaches zero pushes it to the queue workers take from.
 */
#include "update/ready.h"

#include <algorithm>

namespace update {

ReadyFiles::ReadyFiles(const std::vector<const manifest::File*>& files,
                       const std::vector<ChunkToFetch>& table)
    : first_(table.size() + 1, 0),
      left_(std::make_unique<std::atomic<uint32_t>[]>(files.size())),
      files_(files.size()),
      ready_(files.size()) {
  // Each reference in two passes: counted per entry, then placed.
  auto each = [&](auto&& fn) {
    for (size_t j = 0; j < files.size(); ++j) {
      for (const manifest::Chunk& c : files[j]->Chunks) {
        auto it = std::ranges::lower_bound(table, c.Hash, {}, &ChunkToFetch::hash);
        if (it != table.end() && it->hash() == c.Hash)
          fn(j, static_cast<size_t>(it - table.begin()));
      }
    }
  };
  std::vector<uint32_t> left(files.size(), 0);
  each([&](size_t j, size_t i) {
    // Counted one slot up, so that the running sum yields start offsets: counts 2, 2, 3 become 0,
    // 2, 4, 7.
    ++first_[i + 1];
    ++left[j];
  });
  for (size_t i = 0; i < table.size(); ++i) first_[i + 1] += first_[i];
  users_.resize(first_.back());
  std::vector<uint32_t> at(first_.begin(), first_.end() - 1);
  each([&](size_t j, size_t i) { users_[at[i]++] = static_cast<uint32_t>(j); });
  for (size_t j = 0; j < files.size(); ++j) {
    left_[j].store(left[j], std::memory_order_relaxed);
    if (left[j] == 0) ready_.Push(j);
  }
}

void ReadyFiles::Staged(size_t i) {
  for (uint32_t k = first_[i]; k < first_[i + 1]; ++k) {
    uint32_t j = users_[k];
    // A file using the chunk twice is listed twice, so both references come off here; a previous
    // value of 1 marks the last.
    if (left_[j].fetch_sub(1, std::memory_order_acq_rel) == 1) ready_.Push(j);
  }
}

void ReadyFiles::Close(bool complete) {
  if (complete) {
    for (size_t j = 0; j < files_; ++j) {
      // A count already at zero means the file was queued before, so it isn't pushed twice.
      if (left_[j].exchange(0) != 0) ready_.Push(j);
    }
  }
  ready_.Close();
}

void FileQueue::Push(size_t file) {
  {
    std::lock_guard lock(mu_);
    order_.push_back(static_cast<uint32_t>(file));
  }
  cv_.notify_one();
}

void FileQueue::Close() {
  {
    std::lock_guard lock(mu_);
    closed_ = true;
  }
  cv_.notify_all();
}

std::optional<size_t> FileQueue::Take() {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return taken_ < order_.size() || closed_; });
  // Files queued before the close are still handed out.
  if (taken_ < order_.size()) return order_[taken_++];
  return std::nullopt;
}

}  // namespace update

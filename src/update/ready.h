// Which files of a run's rebuild list can be rebuilt yet: those whose every
// chunk the download brings is staged. Files become ready while the download
// runs, in the order their last chunks arrive, and rebuild workers wait here
// for the next one. Any thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "manifest/manifest.h"
#include "update/plan.h"

namespace update {

// Indices of files handed from the threads that finish one step with them to
// the threads that take the next, in the order they come. Any thread.
class FileQueue {
 public:
  explicit FileQueue(size_t capacity = 0) { order_.reserve(capacity); }
  void Push(size_t file);
  // No more files come.
  void Close();
  // The next file not taken yet, waiting until there is one; none once
  // closed without one. Each file is taken once.
  std::optional<size_t> Take();

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<uint32_t> order_;  // in the order pushed
  size_t taken_ = 0;             // of those
  bool closed_ = false;
};

class ReadyFiles {
 public:
  // `table` is the download's, ascending by hash. Files needing nothing
  // from it are ready at once, in their order.
  ReadyFiles(const std::vector<const manifest::File*>& files,
             const std::vector<ChunkToFetch>& table);

  // The download staged table[i]; called once per entry.
  void Staged(size_t i);
  // The download has ended. When it brought everything, whatever is still
  // waiting becomes ready; otherwise none becomes ready any more.
  void Close(bool complete);

  // The index in `files` of the next ready file not taken yet, waiting until
  // there is one; none once closed without one. Each file is taken once.
  std::optional<size_t> Take() { return ready_.Take(); }

 private:
  std::vector<uint32_t> first_;  // per table entry: where its files begin in users_
  std::vector<uint32_t> users_;  // per reference to a table entry: the file's index
  std::unique_ptr<std::atomic<uint32_t>[]> left_;  // per file: references not yet staged
  size_t files_ = 0;
  FileQueue ready_;  // in the order they became so
};

}  // namespace update

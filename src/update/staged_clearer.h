// Clearing the staging folder during the swap: each staged chunk goes once
// the last file that takes it is replaced.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "base/fs.h"
#include "base/sha256.h"
#include "manifest/manifest.h"

namespace update {

// A staged chunk and the last file, in the order of the swap, that takes it.
struct StagedUse {
  uint32_t last;
  manifest::HexHash::Bytes hash;
};

// Removes staged chunks while the swap runs, each once the last file that
// takes it is replaced, on a few threads of its own: the swap and the
// clearing of the staging folder each took about a tenth of a second, one
// after the other. Should the swap fail, the chunks of the files it didn't
// replace stay for the next run, as the whole folder stays after any other
// failure.
class StagedClearer {
 public:
  StagedClearer(base::FileSystem& fs, const std::string& staging, std::vector<StagedUse> chunks)
      : fs_(fs), staging_(staging), chunks_(std::move(chunks)) {
    if (chunks_.empty()) return;
    try {
      for (size_t t = 0; t < kThreads; ++t) threads_.emplace_back([this] { Run(); });
    } catch (const std::system_error&) {
      Stop(0);  // what wasn't removed goes with the folder
    }
  }
  ~StagedClearer() { Stop(replaced_); }
  StagedClearer(const StagedClearer&) = delete;
  StagedClearer& operator=(const StagedClearer&) = delete;

  // The first `n` files are replaced.
  void Replaced(size_t n) {
    {
      std::lock_guard lock(mu_);
      replaced_ = n;
    }
    cv_.notify_all();
  }
  // No more than the first `n` files will be replaced: the chunks only they
  // take are removed, then the threads end.
  void Stop(size_t n) {
    {
      std::lock_guard lock(mu_);
      replaced_ = n;
      stopped_ = true;
    }
    cv_.notify_all();
    for (auto& t : threads_) t.join();
    threads_.clear();
  }

 private:
  static constexpr size_t kThreads = 4;  // removals in one folder wait for each other beyond

  void Run() {
    for (size_t i; (i = next_.fetch_add(1)) < chunks_.size();) {
      {
        std::unique_lock lock(mu_);
        cv_.wait(lock, [&] { return replaced_ > chunks_[i].last || stopped_; });
        if (replaced_ <= chunks_[i].last) return;  // in the order of the swap: none further
      }
      (void)fs_.Remove(base::JoinPath(staging_, base::HexOf(chunks_[i].hash)));
    }
  }

  base::FileSystem& fs_;
  const std::string& staging_;
  const std::vector<StagedUse> chunks_;  // by `last`
  std::atomic<size_t> next_{0};
  std::mutex mu_;
  std::condition_variable cv_;
  size_t replaced_ = 0;
  bool stopped_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace update

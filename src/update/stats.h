// The counters of an update run and the STATS line the headless run and
// the hub write after one. The counters are shared by a run's download and
// rebuild workers; the line is written on the driving thread.
#pragma once

#include <atomic>
#include <cstdint>

namespace update {

// Counters of one update run, written to the log as the STATS line.
struct Stats {
  std::atomic<int64_t> DownloadedBytes{0};   // blob bodies received, bad ones included
  std::atomic<int64_t> DownloadedChunks{0};  // blobs downloaded and checked
  std::atomic<int64_t> ReusedChunks{0};      // chunks copied from files on disk
  std::atomic<int64_t> ReusedBytes{0};
  int64_t StagedChunks = 0;  // references found staged by an earlier run
  int FilesRebuilt = 0;
  int FilesDeleted = 0;
  int FilesUpToDate = 0;

  void Reset();
};

class Updater;
// Writes the STATS line from the updater's statistics.
void logStats(Updater& u);

}  // namespace update

/*
 * Zeroes a run's counters and formats them as one log line. Each atomic is loaded on its own, so
 * the numbers agree with one another only once the workers have stopped.
 */
#include "update/stats.h"

#include "update/updater.h"

namespace update {

void Stats::Reset() {
  DownloadedBytes = 0;
  DownloadedChunks = 0;
  ReusedChunks = 0;
  ReusedBytes = 0;
  StagedChunks = 0;
  FilesRebuilt = FilesDeleted = FilesUpToDate = 0;
}

void logStats(Updater& u) {
  const Stats& s = u.stats;
  u.Log->Logf(
      "STATS downloaded_bytes={} downloaded_chunks={} reused_chunks={} reused_bytes={} "
      "staged_chunks={} "
      "files_rebuilt={} files_deleted={} files_up_to_date={}",
      s.DownloadedBytes.load(), s.DownloadedChunks.load(), s.ReusedChunks.load(),
      s.ReusedBytes.load(), s.StagedChunks, s.FilesRebuilt, s.FilesDeleted, s.FilesUpToDate);
}

}  // namespace update

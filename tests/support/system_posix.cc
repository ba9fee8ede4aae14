/*
 * Gives the POSIX answers, fixed except for setting a file's time.
 */
#include <fcntl.h>
#include <sys/stat.h>

#include "support/system.h"

namespace support {

bool OnWindows() { return false; }

bool UnderWine() { return false; }

bool SetModifiedTime(const std::string& path, int64_t mtimeNs) {
  // UTIME_OMIT leaves the access time alone. 1500000000 ns splits into 1 s and 500000000 ns.
  struct timespec times[2] = {{0, UTIME_OMIT}, {mtimeNs / 1000000000, mtimeNs % 1000000000}};
  return utimensat(AT_FDCWD, path.c_str(), times, 0) == 0;
}

std::string SystemPath(std::string path) { return path; }

std::string NoSuchFileText() { return "No such file"; }

}  // namespace support

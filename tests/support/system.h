// What the system running the tests is, for the few cases that only one
// system can run. Any thread.
#pragma once

#include <cstdint>
#include <string>

namespace support {

// True in the Windows build (also when it runs under Wine).
bool OnWindows();

// True when the Windows build runs under Wine, for the few places where Wine
// is known to differ from Windows.
bool UnderWine();

// Sets the modification time of `path` to `mtimeNs` (nanoseconds since 1970,
// as base::FileInfo has it), to the precision the disk keeps.
bool SetModifiedTime(const std::string& path, int64_t mtimeNs);

// `path` as the system's own texts show it: with backslashes on Windows.
std::string SystemPath(std::string path);

// The system's text for a missing file where it is fixed ("No such file");
// empty on Windows, whose text depends on the language (and differs under
// Wine).
std::string NoSuchFileText();

}  // namespace support

// Skips the running test on Windows, saying why.
#define SKIP_ON_WINDOWS(why)                           \
  do {                                                 \
    if (::support::OnWindows()) GTEST_SKIP() << (why); \
  } while (0)

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "base/fs.h"

namespace base {
namespace {

// A write refused on the way to the disk fails the file, wherever in it the
// refusal comes: in the caller's own write, in one behind it, or in the last
// one behind it, which only the flush can report. The refusal is the process's
// file size limit.
TEST(FsPosix, RefusedWriteFailsTheFile) {
  const size_t kBuf = 128 << 10;   // the writer's buffer
  const size_t kBehind = 4 << 20;  // written from then on behind the caller
  struct Case {
    const char* where;
    rlim_t limit;
    size_t size;
  } cases[] = {
      {"the caller's own first write", kBuf / 2, 3 * kBuf},
      {"a write behind, more follow", kBehind + 2 * kBuf + 4096, kBehind + 6 * kBuf},
      {"the last write behind", kBehind + 3 * kBuf + kBuf / 2, kBehind + 4 * kBuf},
      {"the cached tail", kBehind + 4 * kBuf, kBehind + 4 * kBuf + 100},
  };
  std::string dir = (std::filesystem::temp_directory_path() / "fs-posix-XXXXXX").string();
  ASSERT_NE(::mkdtemp(dir.data()), nullptr);
  const std::string path = dir + "/f";
  struct sigaction ignore = {};
  struct sigaction old = {};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(::sigaction(SIGXFSZ, &ignore, &old), 0);
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.where);
    auto f = RealFS().OpenWrite(path, 0644);
    ASSERT_TRUE(f) << f.error().message();
    rlimit lim = saved;
    lim.rlim_cur = c.limit;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &lim), 0);
    std::string piece(kBuf / 4, 'x');
    Status s;
    for (size_t at = 0; s && at < c.size; at += piece.size())
      s = (*f)->Write(std::string_view(piece).substr(0, std::min(piece.size(), c.size - at)));
    if (s) s = (*f)->Sync();
    f->reset();
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &saved), 0);
    ASSERT_FALSE(s);
    EXPECT_NE(s.error().message().find("write " + path), std::string::npos) << s.error().message();
    EXPECT_LE(std::filesystem::file_size(path), c.limit);
  }
  ::sigaction(SIGXFSZ, &old, nullptr);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace base

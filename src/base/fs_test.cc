#include "base/fs.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace base {
namespace {

TEST(Fs, ParseByteCountAndCleanPath) {
  EXPECT_EQ(ParseByteCount("0"), 0u);
  EXPECT_EQ(ParseByteCount("256K"), 256u << 10);
  EXPECT_EQ(ParseByteCount("4m"), 4u << 20);
  EXPECT_EQ(ParseByteCount("1G"), 1ull << 30);
  for (std::string bad : {"", "K", "-1", "1.5M", "12KB", "18446744073709551616", "17179869184G"}) {
    EXPECT_FALSE(ParseByteCount(bad)) << bad;
  }
  EXPECT_EQ(CleanPath("/a//b/./c/../d/"), "/a/b/d");
  EXPECT_EQ(CleanPath("a/../../b"), "../b");
  EXPECT_EQ(CleanPath(""), ".");
  EXPECT_EQ(JoinPath("/g/", "x/y"), "/g/x/y");
  EXPECT_EQ(JoinPath("/g", "x"), "/g/x");
  EXPECT_EQ(JoinPath("", "x"), "x");  // the current folder, not the root
  EXPECT_EQ(Dir("/g/x/y"), "/g/x");
  EXPECT_EQ(Dir("name"), "");
}

// Whole blocks go around the page cache, the rest through it: every size and
// every way of cutting the writes must give back exactly the bytes written,
// flushed or just closed, also where the file system refuses direct I/O.
TEST(Fs, WrittenFileHoldsExactlyTheBytesWritten) {
  std::vector<std::string> roots;
  char disk[] = "/var/tmp/fs-test.XXXXXX";
  ASSERT_NE(::mkdtemp(disk), nullptr);
  roots.emplace_back(disk);
  char shm[] = "/dev/shm/fs-test.XXXXXX";
  if (::mkdtemp(shm)) roots.emplace_back(shm);
  const size_t kMiB = 1 << 20;
  for (const auto& root : roots) {
    for (size_t size : {size_t{0}, size_t{1}, size_t{4095}, size_t{4096}, size_t{4097}, kMiB - 1,
                        kMiB, kMiB + 1, 3 * kMiB + 12345}) {
      for (size_t piece : {size_t{1000}, size_t{4096}, size_t{70001}, 2 * kMiB}) {
        for (bool sync : {true, false}) {
          if (piece == 1000 && size > kMiB + 1) continue;  // enough small writes already
          std::string data(size, '\0');
          for (size_t i = 0; i < size; ++i) data[i] = static_cast<char>((i * 131 + size) >> 3);
          std::string path = JoinPath(root, "f");
          {
            auto f = RealFS().OpenWrite(path, 0644);
            ASSERT_TRUE(f) << f.error().message();
            for (size_t at = 0; at < size; at += piece) {
              ASSERT_TRUE((*f)->Write(std::string_view(data).substr(at, piece)));
            }
            if (sync) {
              ASSERT_TRUE((*f)->Sync());
            }
          }
          auto back = RealFS().ReadFile(path);
          ASSERT_TRUE(back);
          EXPECT_TRUE(*back == data) << root << " size " << size << " piece " << piece
                                     << (sync ? " synced" : " closed") << " read " << back->size();
        }
      }
    }
    EXPECT_TRUE(RealFS().RemoveAll(root));
  }
}

}  // namespace
}  // namespace base

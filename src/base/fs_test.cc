#include "base/fs.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "base/byte_count.h"
#include "base/native_path.h"
#include "base/unicode.h"

namespace base {
namespace {

// A new folder under `parent`, as a UTF-8 path; empty when it can't be made.
std::string MakeTempDir(const std::filesystem::path& parent) {
  std::error_code ec;
  std::random_device rd;
  for (int i = 0; i < 100; ++i) {
    auto dir = parent / ("fs-test." + std::to_string(rd()));
    if (std::filesystem::create_directory(dir, ec)) {
      auto u8 = dir.generic_u8string();
      return std::string(u8.begin(), u8.end());
    }
  }
  return {};
}

class FsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = MakeTempDir(std::filesystem::temp_directory_path());
    ASSERT_FALSE(root_.empty());
  }
  void TearDown() override { EXPECT_TRUE(RealFS().RemoveAll(root_)); }
  std::string root_;
};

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

// Names beside a file: the suffix as it is where it fits, else a shortened
// name that still fits and is the same for the same name only.
TEST(Fs, SiblingNamesFitTheLongestNameTheDiskTakes) {
  EXPECT_EQ(SiblingName("/g/data/a.bin", ".shnew"), "/g/data/a.bin.shnew");
  EXPECT_EQ(SiblingName("a.bin", ".part"), "a.bin.part");
  const std::string fits(kMaxNameBytes - 6, 'f');
  EXPECT_EQ(SiblingName("/g/" + fits, ".shnew"), "/g/" + fits + ".shnew");
  // "é" is two bytes: the cut never falls inside one.
  const std::string accented = "x" + [] {
    std::string s;
    for (int i = 0; i < 127; ++i) s += "\xc3\xa9";
    return s;
  }();
  for (const std::string& name : {std::string(255, 'n'), std::string(250, 'n'), accented}) {
    SCOPED_TRACE(name.size());
    for (std::string_view suffix : {".shnew", ".shold12"}) {
      std::string out = SiblingName("/g/d/" + name, suffix);
      ASSERT_TRUE(out.starts_with("/g/d/"));
      std::string base = out.substr(5);
      EXPECT_LE(base.size(), kMaxNameBytes);
      EXPECT_TRUE(base.ends_with(suffix));
      EXPECT_EQ(base.find('/'), std::string::npos);
      for (size_t i = 0; i < base.size();) {
        auto [r, n] = DecodeRune(std::string_view(base).substr(i));
        ASSERT_NE(r, U'\uFFFD') << "a character cut at byte " << i;
        i += n;
      }
      EXPECT_NE(SiblingName("/g/d/" + name + "2", suffix), out);
      EXPECT_EQ(SiblingName("/g/d/" + name, suffix), out);
    }
  }
}

// The launcher's own folder comes from these: the executable's path as the
// system spells it, and its parent made absolute.
TEST(Fs, NativePaths) {
  EXPECT_EQ(BaseName("dir/sub/launcher.exe.old"), "launcher.exe.old");
  EXPECT_EQ(BaseName("name"), "name");
  EXPECT_EQ(BaseName("dir/"), "");
  EXPECT_EQ(BaseName(ShownPath("dir/sub/x")), "x");

  auto cwd = AbsolutePath(".");
  ASSERT_TRUE(cwd);
  EXPECT_EQ(*AbsolutePath(""), *cwd);
  EXPECT_EQ(ShownPath(*cwd), *cwd);  // already in the system's spelling
  const std::string y = ShownPath(JoinPath(*cwd, "y"));
  for (const std::string& in :
       std::vector<std::string>{"y", "y/", "x/../y", "./y/.", JoinPath(*cwd, "y"),
                                JoinPath(*cwd, "x/./../y/"), JoinPath(*cwd, "launcher.exe/../y")}) {
    EXPECT_EQ(AbsolutePath(in).value_or("(failed)"), y) << in;
  }
}

// Whole blocks go around the page cache, the rest through it, a large file's
// behind the caller: every size and every way of cutting the writes must give
// back exactly the bytes written, flushed or just closed, finished before the
// flush or halfway through, written from the caller's bytes or filled in
// place (every other piece), also where the file system refuses direct I/O.
TEST(Fs, WrittenFileHoldsExactlyTheBytesWritten) {
  // A disk folder and, where there is one, a memory file system that
  // refuses direct I/O.
  std::vector<std::string> roots;
  for (const char* parent : {"/var/tmp", "/dev/shm"}) {
    std::error_code ec;
    if (!std::filesystem::is_directory(parent, ec)) continue;
    if (auto dir = MakeTempDir(parent); !dir.empty()) roots.push_back(dir);
  }
  roots.push_back(MakeTempDir(std::filesystem::temp_directory_path()));
  ASSERT_FALSE(roots.back().empty());
  const size_t kMiB = 1 << 20;
  for (const auto& root : roots) {
    for (size_t size : {size_t{0}, size_t{1}, size_t{4095}, size_t{4096}, size_t{4097}, kMiB - 1,
                        kMiB, kMiB + 1, 3 * kMiB + 12345, 6 * kMiB + 12345}) {
      for (size_t piece : {size_t{1000}, size_t{4096}, size_t{70001}, 2 * kMiB}) {
        for (std::string_view how : {"closed", "synced", "finished, synced", "finished halfway",
                                     "filled, synced", "filled, finished halfway"}) {
          if (piece == 1000 && size > kMiB + 1) continue;  // enough small writes already
          const bool filled = how.starts_with("filled");
          std::string data(size, '\0');
          // No period: a block written at another block's place shows.
          for (size_t i = 0; i < size; ++i)
            data[i] = static_cast<char>((static_cast<uint32_t>(i + size) * 2654435761u) >> 24);
          std::string path = JoinPath(root, "f");
          {
            auto f = RealFS().OpenWrite(path, 0644);
            ASSERT_TRUE(f) << f.error().message();
            const size_t half = how.ends_with("finished halfway") ? size / 2 : size;
            auto write = [&](size_t from, size_t to) {
              for (size_t at = from; at < to; at += piece) {
                size_t n = std::min(piece, to - at);
                if (filled && (at / piece) % 2 == 1) {
                  size_t next = at;  // the pieces come in order, end to end
                  ASSERT_TRUE((*f)->WriteFrom(static_cast<int64_t>(n), [&](char* dst, size_t len) {
                    std::memcpy(dst, data.data() + next, len);
                    next += len;
                    return base::Status{};
                  }));
                  ASSERT_EQ(next, at + n);
                } else {
                  ASSERT_TRUE((*f)->Write(std::string_view(data).substr(at, n)));
                }
              }
            };
            // Buffers handed back while a file is open leave it its own; the
            // next file takes a fresh one.
            if (piece == 4096) RealFS().ReleaseWriteBuffers();
            write(0, half);
            if (how.find("finished") != std::string_view::npos) {
              ASSERT_TRUE((*f)->Finish());
            }
            write(half, size);
            if (how != "closed") {
              ASSERT_TRUE((*f)->Sync());
            }
          }
          auto back = RealFS().ReadFile(path);
          ASSERT_TRUE(back);
          EXPECT_TRUE(*back == data) << root << " size " << size << " piece " << piece << " " << how
                                     << " read " << back->size();
        }
      }
    }
    EXPECT_TRUE(RealFS().RemoveAll(root));
  }
}

// Large files written at the same time, each behind the caller by a thread
// of its own, each keep their own bytes; so does one written after them.
TEST(Fs, LargeFilesWrittenAtOnceHoldTheirOwnBytes) {
  std::string root = MakeTempDir(std::filesystem::temp_directory_path());
  ASSERT_FALSE(root.empty());
  const size_t kSize = (7 << 20) + 12345, kPiece = 70001;
  auto byteOf = [](size_t file, size_t i) {
    return static_cast<char>((static_cast<uint32_t>(i * 7 + file) * 2654435761u) >> 24);
  };
  for (size_t files : {size_t{6}, size_t{1}}) {
    std::vector<std::unique_ptr<WritableFile>> open;
    for (size_t k = 0; k < files; ++k) {
      auto f = RealFS().OpenWrite(JoinPath(root, std::to_string(k)), 0644);
      ASSERT_TRUE(f) << f.error().message();
      open.push_back(std::move(*f));
    }
    std::string piece;
    for (size_t at = 0; at < kSize; at += kPiece) {  // each file a piece in turn
      for (size_t k = 0; k < files; ++k) {
        piece.clear();
        for (size_t i = at; i < std::min(kSize, at + kPiece); ++i) piece += byteOf(k, i);
        ASSERT_TRUE(open[k]->Write(piece));
      }
    }
    for (auto& f : open) ASSERT_TRUE(f->Sync());
    open.clear();
    for (size_t k = 0; k < files; ++k) {
      auto back = RealFS().ReadFile(JoinPath(root, std::to_string(k)));
      ASSERT_TRUE(back);
      ASSERT_EQ(back->size(), kSize) << files << " files, file " << k;
      size_t wrong = 0;
      while (wrong < kSize && (*back)[wrong] == byteOf(k, wrong)) ++wrong;
      EXPECT_EQ(wrong, kSize) << files << " files, file " << k << ": first wrong byte";
    }
  }
  EXPECT_TRUE(RealFS().RemoveAll(root));
}

// A filler that fails ends the write with its own error, whatever the file
// holds back.
TEST(Fs, FailedFillerFailsTheWrite) {
  std::string root = MakeTempDir(std::filesystem::temp_directory_path());
  ASSERT_FALSE(root.empty());
  for (int64_t at : {int64_t{0}, int64_t{300000}}) {  // first piece, or after a full buffer
    auto f = RealFS().OpenWrite(JoinPath(root, "f"), 0644);
    ASSERT_TRUE(f);
    int64_t given = 0;
    auto s = (*f)->WriteFrom(400000, [&](char* dst, size_t len) -> Status {
      if (given + static_cast<int64_t>(len) > at && given <= at) return Fail(Error("source gone"));
      std::memset(dst, 'x', len);
      given += static_cast<int64_t>(len);
      return {};
    });
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().message(), "source gone");
  }
  EXPECT_TRUE(RealFS().RemoveAll(root));
}

// The operations the engine relies on, on names beyond ASCII and on paths
// longer than the old 260-character limit.
TEST_F(FsTest, FilesAndFoldersThroughEveryOperation) {
  std::string longPart(120, 'd');
  for (std::string dir : {JoinPath(root_, "plain"), JoinPath(root_, "Mühle 水 ✓"),
                          JoinPath(root_, longPart + "/" + longPart + "/" + longPart)}) {
    SCOPED_TRACE(dir);
    ASSERT_TRUE(RealFS().MkdirAll(JoinPath(dir, "sub/deeper"), 0755));
    ASSERT_TRUE(RealFS().MkdirAll(dir, 0755));  // existing: no error
    std::string a = JoinPath(dir, "ä.bin");
    std::string b = JoinPath(dir, "sub/b.bin");
    ASSERT_TRUE(RealFS().WriteFile(a, "new content", 0644));
    ASSERT_TRUE(RealFS().WriteFile(b, "old", 0644));
    auto fa = RealFS().Stat(a);
    ASSERT_TRUE(fa) << fa.error().message();
    EXPECT_EQ(fa->size, 11);
    EXPECT_EQ(fa->type, FileType::kRegular);
    auto fd = RealFS().Stat(JoinPath(dir, "sub"));
    ASSERT_TRUE(fd);
    EXPECT_EQ(fd->type, FileType::kDir);
    EXPECT_FALSE(fd->dev == fa->dev && fd->ino == fa->ino);

    // The rename replaces the target and moves the file itself.
    ASSERT_TRUE(RealFS().Rename(a, b));
    auto fb = RealFS().Stat(b);
    ASSERT_TRUE(fb);
    EXPECT_EQ(fb->dev, fa->dev);
    EXPECT_EQ(fb->ino, fa->ino);
    EXPECT_EQ(RealFS().ReadFile(b).value_or(""), "new content");
    EXPECT_TRUE(RealFS().Stat(a).error().Is(ErrorKind::kNotFound));

    auto r = RealFS().OpenRead(b);
    ASSERT_TRUE(r);
    char buf[8] = {};
    EXPECT_EQ((*r)->ReadAt(4, buf, 7).value_or(0), 7u);
    EXPECT_EQ(std::string(buf, 7), "content");
    EXPECT_EQ((*r)->Read(buf, 3).value_or(0), 3u);  // ReadAt left the position alone
    EXPECT_EQ(std::string(buf, 3), "new");
    r->reset();

    EXPECT_FALSE(RealFS().ReadFile(JoinPath(dir, "sub")));   // a folder is not read
    EXPECT_FALSE(RealFS().RemoveDir(b));                     // nor removed as a folder
    EXPECT_FALSE(RealFS().RemoveDir(JoinPath(dir, "sub")));  // not empty
    EXPECT_TRUE(RealFS().Remove(JoinPath(dir, "sub/deeper")));
    EXPECT_TRUE(RealFS().MakeExecutable(b));
    EXPECT_TRUE(RealFS().RemoveAll(dir));
    EXPECT_TRUE(RealFS().Stat(dir).error().Is(ErrorKind::kNotFound));
    EXPECT_TRUE(RealFS().RemoveAll(dir));  // missing: no error
  }
}

// A file written whole takes the place of what is there, and nothing is
// left beside it: neither a ".part" file of its own nor one of an earlier
// failure. What can't be replaced stays as it was.
TEST_F(FsTest, WholeFileReplacesWhatIsThereAndLeavesNothingBeside) {
  const std::string big(3 << 20, 'b');
  struct Case {
    const char* what;
    const char* before;  // the file there, if any
    bool stalePart;
    std::string data;
  } cases[] = {
      {"new", nullptr, false, "fresh"},
      {"empty", nullptr, false, ""},
      {"over a file", "old content", false, "new"},
      {"over a file and a stale part", "old", true, big},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string dir = JoinPath(root_, c.what);
    ASSERT_TRUE(RealFS().MkdirAll(dir, 0755));
    std::string path = JoinPath(dir, "f");
    if (c.before) {
      ASSERT_TRUE(RealFS().WriteFile(path, c.before, 0644));
    }
    if (c.stalePart) {
      ASSERT_TRUE(RealFS().WriteFile(path + ".part", "half", 0644));
    }
    ASSERT_TRUE(RealFS().WriteWhole(path, c.data, 0644));
    EXPECT_TRUE(RealFS().ReadFile(path).value_or("(none)") == c.data);
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(std::filesystem::u8path(dir)))
      names.push_back(e.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"f"});
  }
  std::string folder = JoinPath(root_, "folder");
  ASSERT_TRUE(RealFS().MkdirAll(JoinPath(folder, "inner"), 0755));
  EXPECT_FALSE(RealFS().WriteWhole(folder, "x", 0644));
  EXPECT_EQ(RealFS().Stat(folder).value_or(FileInfo{}).type, FileType::kDir);
  EXPECT_FALSE(RealFS().Stat(folder + ".part"));
  EXPECT_FALSE(RealFS().WriteWhole(JoinPath(root_, "no/such/f"), "x", 0644));
}

// A folder of thousands of files, more than are listed at a time, is
// emptied on several threads: none is left.
TEST_F(FsTest, RemoveAllEmptiesALargeFolder) {
  std::string dir = JoinPath(root_, "many");
  ASSERT_TRUE(RealFS().MkdirAll(JoinPath(dir, "sub"), 0755));
  for (int i = 0; i < 17000; ++i)
    ASSERT_TRUE(RealFS().WriteFile(JoinPath(dir, fmt::format("f{:05}", i)), "x", 0644));
  ASSERT_TRUE(RealFS().WriteFile(JoinPath(dir, "sub/inner"), "y", 0644));
  EXPECT_TRUE(RealFS().RemoveAll(dir));
  EXPECT_TRUE(RealFS().Stat(dir).error().Is(ErrorKind::kNotFound));
}

TEST_F(FsTest, MissingFilesAreNotFoundAndNamedInTheError) {
  std::string missing = JoinPath(root_, "no/such.file");
  auto read = RealFS().ReadFile(missing);
  ASSERT_FALSE(read);
  EXPECT_TRUE(read.error().Is(ErrorKind::kNotFound));
  EXPECT_TRUE(read.error().message().starts_with("open ")) << read.error().message();
  EXPECT_NE(read.error().message().find("such.file: "), std::string::npos)
      << read.error().message();
  auto moved = RealFS().Rename(missing, JoinPath(root_, "x"));
  ASSERT_FALSE(moved);
  EXPECT_TRUE(moved.error().Is(ErrorKind::kNotFound));
  EXPECT_TRUE(moved.error().message().starts_with("rename ")) << moved.error().message();
  EXPECT_FALSE(RealFS().Remove(missing));
}

// A look-up under a folder sees each path as Stat sees the joined path,
// whatever order the paths come in: folders it holds open from one look-up
// must not leak into the next.
TEST_F(FsTest, FolderLookupSeesWhatStatSees) {
  for (const char* rel : {"top", "a/x", "a/b/y", "a/b/c/z", "a/bb/v", "b/w"}) {
    ASSERT_TRUE(RealFS().MkdirAll(std::string(Dir(JoinPath(root_, rel))), 0755));
    ASSERT_TRUE(RealFS().WriteFile(JoinPath(root_, rel), rel, 0644));
  }
  ASSERT_TRUE(RealFS().MkdirAll(JoinPath(root_, "a/empty"), 0755));
  // Links are followed, as Stat follows them; a system that can't make one
  // looks up a missing name instead.
  std::error_code ec;
  std::filesystem::create_directory_symlink(std::filesystem::u8path(JoinPath(root_, "a/b")),
                                            std::filesystem::u8path(JoinPath(root_, "l")), ec);
  std::filesystem::create_symlink(std::filesystem::u8path(JoinPath(root_, "a/x")),
                                  std::filesystem::u8path(JoinPath(root_, "a/lx")), ec);
  std::filesystem::create_symlink(std::filesystem::u8path(JoinPath(root_, "gone")),
                                  std::filesystem::u8path(JoinPath(root_, "a/dangling")), ec);

  const std::vector<std::string> paths = {
      "a/b/c/z", "top",     "a/b/y",   "a/bb/v", "a/x/q",   "a/b/c/none", "a/b",
      "none/q",  "a/empty", "b/w",     "l/y",    "l/c/z",   "a/lx",       "a/dangling",
      "a/x",     "a",       "a/b/c/z", "a/bx",   "a/b/c/z", "none/r/s",   "top"};
  std::vector<std::string> sorted = paths;
  std::sort(sorted.begin(), sorted.end());
  for (const auto& order : {paths, sorted}) {
    auto lookup = RealFS().LookUpUnder(root_);
    for (const std::string& rel : order) {
      auto want = RealFS().Stat(JoinPath(root_, rel));
      auto got = lookup->Stat(rel);
      ASSERT_EQ(got.has_value(), want.has_value()) << rel;
      if (!want) {
        EXPECT_EQ(got.error().message(), want.error().message()) << rel;
        EXPECT_EQ(got.error().kind(), want.error().kind()) << rel;
        continue;
      }
      EXPECT_EQ(got->type, want->type) << rel;
      EXPECT_EQ(got->size, want->size) << rel;
      EXPECT_EQ(got->mtime_ns, want->mtime_ns) << rel;
      EXPECT_EQ(got->ino, want->ino) << rel;
    }
  }
  // A root that isn't there fails every look-up, as the joined paths do.
  auto missing = RealFS().LookUpUnder(JoinPath(root_, "nowhere"));
  auto got = missing->Stat("a/x");
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().Is(ErrorKind::kNotFound));
  EXPECT_EQ(got.error().message(), RealFS().Stat(JoinPath(root_, "nowhere/a/x")).error().message());
}

}  // namespace
}  // namespace base

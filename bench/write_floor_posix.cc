// What the disk alone takes to receive a game's files the way the rebuild
// writes them: each file created, its whole blocks written with O_DIRECT from
// an aligned 128 KiB buffer, its tail through the cache; once all are
// written, each opened again and flushed. No reading, hashing or network:
// the floor under the install's rebuild phase.
//   write_floor SRC DST [WRITERS] [FLUSHERS] [MIN_SIZE]
// (16 and 64, as the rebuild's). SRC gives the file names and sizes, only
// those of at least MIN_SIZE bytes; the bytes written are a fixed pattern.
//   write_floor --remove DIR COUNT SIZE
// The floor under clearing the staging folder: COUNT files of SIZE bytes
// written through the cache into the new folder DIR, then timed as they are
// removed, in runs of 256 on one thread per core, as the launcher does.
//   write_floor --rename DIR
// The floor under the swap: every file under DIR renamed within its folder,
// one after the other in path order, as the launcher replaces its targets.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr size_t kBlock = 4096;
constexpr size_t kBuffer = 128 << 10;

[[noreturn]] void Die(const std::string& what) {
  std::fprintf(stderr, "write_floor: %s: %s\n", what.c_str(), std::strerror(errno));
  std::exit(1);
}

void WriteAll(int fd, const char* p, size_t n, const std::string& path) {
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) Die("write " + path);
    p += w;
    n -= static_cast<size_t>(w);
  }
}

void WriteOne(const std::string& path, size_t size, const char* buf) {
  const int flags = O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC;
  int fd = ::open(path.c_str(), flags | O_DIRECT, 0644);
  if (fd < 0 && errno == EINVAL) fd = ::open(path.c_str(), flags, 0644);  // as the launcher does
  if (fd < 0) Die("open " + path);
  size_t whole = size / kBlock * kBlock;
  for (size_t done = 0; done < whole;) {
    size_t n = std::min(kBuffer, whole - done);
    WriteAll(fd, buf, n, path);
    done += n;
  }
  if (size > whole) {
    if (::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_DIRECT) != 0) Die("fcntl " + path);
    WriteAll(fd, buf, size - whole, path);
  }
  ::close(fd);
}

// Calls fn(i, t) for every i < count, spread over `threads` threads, t being
// the calling thread's number.
template <class Fn>
void Spread(size_t count, size_t threads, Fn fn) {
  std::atomic<size_t> next{0};
  std::vector<std::thread> pool;
  for (size_t t = 0; t < threads; ++t) {
    pool.emplace_back([&, t] {
      for (size_t i; (i = next.fetch_add(1)) < count;) fn(i, t);
    });
  }
  for (auto& th : pool) th.join();
}

void FlushOne(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0 || ::fsync(fd) != 0) Die("fsync " + path);
  ::close(fd);
}

int RemoveFloor(const fs::path& dir, size_t count, size_t size) {
  fs::create_directories(dir);
  std::vector<std::string> names;
  std::string data(size, 'x');
  for (size_t i = 0; i < count; ++i) {
    // Names as long as a chunk's hash, spread as hashes are.
    char name[65];
    std::snprintf(name, sizeof name, "%016zx%048zx", static_cast<size_t>(i * 0x9e3779b97f4a7c15ull),
                  i);
    names.push_back((dir / name).string());
    int fd = ::open(names.back().c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC, 0644);
    if (fd < 0) Die("open " + names.back());
    WriteAll(fd, data.data(), data.size(), names.back());
    ::close(fd);
  }
  constexpr size_t kRun = 256;
  const size_t threads = std::max(1u, std::thread::hardware_concurrency());
  auto t0 = std::chrono::steady_clock::now();
  Spread((names.size() + kRun - 1) / kRun, threads, [&](size_t r, size_t) {
    for (size_t k = r * kRun; k < std::min(names.size(), (r + 1) * kRun); ++k) {
      if (::unlink(names[k].c_str()) != 0) Die("unlink " + names[k]);
    }
  });
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  ::rmdir(dir.c_str());
  std::printf("%zu files of %zu bytes removed on %zu threads: %.2f s\n", count, size, threads,
              secs);
  return 0;
}

int RenameFloor(const fs::path& dir) {
  std::vector<std::string> paths;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    if (e.is_regular_file()) paths.push_back(e.path().string());
  }
  std::sort(paths.begin(), paths.end());
  auto t0 = std::chrono::steady_clock::now();
  for (const auto& p : paths) {
    if (::rename(p.c_str(), (p + ".moved").c_str()) != 0) Die("rename " + p);
  }
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  std::printf("%zu files renamed one after the other: %.2f s\n", paths.size(), secs);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--rename") == 0) return RenameFloor(argv[2]);
  if (argc == 5 && std::strcmp(argv[1], "--remove") == 0)
    return RemoveFloor(argv[2], std::strtoul(argv[3], nullptr, 10),
                       std::strtoul(argv[4], nullptr, 10));
  if (argc < 3) {
    std::fprintf(stderr,
                 "usage: write_floor SRC DST [WRITERS] [FLUSHERS] [MIN_SIZE]\n"
                 "       write_floor --remove DIR COUNT SIZE\n"
                 "       write_floor --rename DIR\n");
    return 2;
  }
  const fs::path src = argv[1], dst = argv[2];
  const size_t writers = std::max<size_t>(argc > 3 ? std::strtoul(argv[3], nullptr, 10) : 16, 1);
  const size_t flushers = std::max<size_t>(argc > 4 ? std::strtoul(argv[4], nullptr, 10) : 64, 1);
  const size_t minSize = argc > 5 ? std::strtoul(argv[5], nullptr, 10) : 0;
  struct Item {
    std::string path;
    size_t size;
  };
  std::vector<Item> items;
  size_t bytes = 0;
  for (const auto& e : fs::recursive_directory_iterator(src)) {
    if (!e.is_regular_file() || e.file_size() < minSize) continue;
    fs::path out = dst / fs::relative(e.path(), src);
    fs::create_directories(out.parent_path());
    items.push_back({out.string(), static_cast<size_t>(e.file_size())});
    bytes += items.back().size;
  }

  using Buffer = std::unique_ptr<char, decltype(&std::free)>;
  std::vector<Buffer> bufs;
  for (size_t t = 0; t < writers; ++t) {
    bufs.emplace_back(static_cast<char*>(std::aligned_alloc(kBlock, kBuffer)), &std::free);
    if (!bufs.back()) Die("buffer");
    for (size_t i = 0; i < kBuffer; ++i)
      bufs.back().get()[i] = static_cast<char>((i * 131 + t) >> 3);
  }
  auto t0 = std::chrono::steady_clock::now();
  Spread(items.size(), writers,
         [&](size_t i, size_t t) { WriteOne(items[i].path, items[i].size, bufs[t].get()); });
  Spread(items.size(), flushers, [&](size_t i, size_t) { FlushOne(items[i].path); });
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  std::printf("%zu files, %zu bytes, %zu writers, %zu flushers: %.2f s\n", items.size(), bytes,
              writers, flushers, secs);
  return 0;
}

// Linked into the portable build only. The static libstdc++ refers to
// arc4random (std::random_device's default source, which the launcher never
// uses), and glibc has it only from 2.36 on; this definition keeps the
// launcher starting on the C libraries of the years before. getrandom(2)
// exists from glibc 2.25.
#include <stdint.h>
#include <sys/random.h>

#include <cerrno>
#include <cstdlib>

extern "C" uint32_t arc4random(void) {
  uint32_t value;
  unsigned char* p = reinterpret_cast<unsigned char*>(&value);
  size_t got = 0;
  while (got < sizeof value) {
    ssize_t n = getrandom(p + got, sizeof value - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      std::abort();  // arc4random has no way to fail
    }
    got += static_cast<size_t>(n);
  }
  return value;
}

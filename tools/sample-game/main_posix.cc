// A stand-in for the game in tests and demos: proves which version was
// installed and with which arguments it was started. Prints
// "Vantorra sample game <version>" and its arguments; with SAMPLE_GAME_LOG set,
// appends "<version>\t<arg>...\n" to that file. The version is read from
// version.txt beside the executable. Exits 1 when it can't read it or can't log.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

namespace {

std::string ExecutableDir() {
  char buf[4096];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return ".";
  std::string path(buf, static_cast<size_t>(n));
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? "." : path.substr(0, slash);
}

bool ReadVersion(const std::string& path, std::string& version) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return false;
  std::stringstream ss;
  ss << f.rdbuf();
  version = ss.str();
  while (!version.empty() && std::strchr(" \t\r\n", version.back())) version.pop_back();
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::string versionPath = ExecutableDir() + "/version.txt";
  std::string version;
  if (!ReadVersion(versionPath, version)) {
    std::fprintf(stderr, "sample-game: %s: %s\n", versionPath.c_str(), std::strerror(errno));
    return 1;
  }
  std::printf("Vantorra sample game %s\n", version.c_str());
  for (int i = 1; i < argc; ++i) std::printf("argument %d: %s\n", i, argv[i]);
  std::fflush(stdout);

  if (const char* log = std::getenv("SAMPLE_GAME_LOG"); log && *log) {
    std::string line = version;
    for (int i = 1; i < argc; ++i) line += "\t" + std::string(argv[i]);
    line += "\n";
    // One write on an O_APPEND file: lines of games started together don't mix.
    int fd = open(log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0 || write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
      std::fprintf(stderr, "sample-game: %s: %s\n", log, std::strerror(errno));
      return 1;
    }
    close(fd);
  }
  return 0;
}

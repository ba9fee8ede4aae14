#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/process.h"

namespace platform {

base::Result<std::string> ExecutablePath() {
  std::string buf(4096, '\0');
  ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
  if (n < 0) return base::Fail(base::Errorf("readlink /proc/self/exe: {}", std::strerror(errno)));
  buf.resize(static_cast<size_t>(n));
  return buf;
}

base::Result<int> StartDetached(const std::string& program, const std::vector<std::string>& args,
                                const std::string& workdir, int keepFd) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  // The child reports a failed exec through a close-on-exec pipe; a
  // successful exec closes it with nothing written.
  int pipefd[2];
  if (::pipe2(pipefd, O_CLOEXEC) != 0)
    return base::Fail(base::Errorf("pipe: {}", std::strerror(errno)));
  // Double fork: the game is re-parented at once and never becomes our zombie.
  pid_t mid = ::fork();
  if (mid < 0) {
    int err = errno;
    ::close(pipefd[0]);
    ::close(pipefd[1]);
    return base::Fail(base::Errorf("fork: {}", std::strerror(err)));
  }
  if (mid == 0) {
    ::close(pipefd[0]);
    ::setsid();
    pid_t game = ::fork();
    if (game != 0) {
      int32_t msg[3] = {1, game < 0 ? errno : 0, game};
      (void)!::write(pipefd[1], msg, sizeof msg);
      ::_exit(0);
    }
    int err = 0;
    int null = ::open("/dev/null", O_RDWR);
    if (null < 0 || ::dup2(null, 0) < 0 || ::dup2(null, 1) < 0 || ::dup2(null, 2) < 0) err = errno;
    if (!err && ::chdir(workdir.c_str()) != 0) err = errno;
    if (!err && keepFd >= 0 && ::fcntl(keepFd, F_SETFD, 0) != 0) err = errno;
    if (!err) {
      sigset_t none;
      sigemptyset(&none);
      ::sigprocmask(SIG_SETMASK, &none, nullptr);
      // The launcher ignores a closed pipe's signal; the game gets the default.
      ::signal(SIGPIPE, SIG_DFL);
      ::execv(program.c_str(), argv.data());
      err = errno;
    }
    int32_t msg[3] = {2, err, 0};
    (void)!::write(pipefd[1], msg, sizeof msg);
    ::_exit(127);
  }
  ::close(pipefd[1]);
  // Up to two messages, in either order: the middle process's (tag 1, with
  // the game's pid) and the game's own when its exec failed (tag 2).
  int32_t msgs[6] = {};
  size_t got = 0;
  while (got < sizeof msgs) {
    ssize_t n = ::read(pipefd[0], reinterpret_cast<char*>(msgs) + got, sizeof msgs - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  ::close(pipefd[0]);
  ::waitpid(mid, nullptr, 0);
  int pid = -1;
  for (size_t i = 0; i + 3 <= got / sizeof(int32_t); i += 3) {
    if (msgs[i] == 1) {
      if (msgs[i + 1] != 0) return base::Fail(base::Errorf("fork: {}", std::strerror(msgs[i + 1])));
      pid = msgs[i + 2];
    } else if (msgs[i] == 2) {
      return base::Fail(base::Errorf("fork/exec {}: {}", program, std::strerror(msgs[i + 1])));
    }
  }
  if (pid <= 0) return base::Fail(base::Error("start: the helper process failed"));
  return pid;
}

}  // namespace platform

/*
 * Runs child processes with posix_spawn and finds or probes loopback ports with plain sockets.
 * RunProcess and Spawn share one start helper, which sets up the standard streams and the merged
 * environment, and both wrap the pid in a ChildProcess. From then on pid_ carries the state: it is
 * positive while the child still has to be waited for and -1 once it is reaped or moved away, so
 * that later calls return at once. The exit status is stored at reaping, because the kernel hands
 * it out only once.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "support/process.h"

extern char** environ;

namespace support {

namespace {

using Clock = std::chrono::steady_clock;

class Socket {
 public:
  Socket() : fd_(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {}
  ~Socket() {
    if (fd_ >= 0) close(fd_);
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

sockaddr_in Loopback(int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

// Reads errno, so call it right after the failing call, before another one can change it.
std::string Errno(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

}  // namespace

base::Result<int> FreePort() {
  Socket s;
  if (s.fd() < 0) return base::Fail(base::Error(Errno("socket")));
  sockaddr_in a = Loopback(0);
  if (bind(s.fd(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    return base::Fail(base::Error(Errno("bind")));
  }
  socklen_t len = sizeof a;
  // bind leaves port 0 in `a`; only getsockname fills in the port the kernel picked. The socket
  // closes on return, which frees that port for the caller.
  if (getsockname(s.fd(), reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    return base::Fail(base::Error(Errno("getsockname")));
  }
  return ntohs(a.sin_port);
}

namespace {

// The current environment with `env`'s entries replacing same-named ones.
std::vector<std::string> Environment(const std::vector<std::string>& env) {
  std::vector<std::string> out;
  for (char** e = environ; *e; ++e) out.emplace_back(*e);
  for (const auto& e : env) {
    // The '=' stays part of the name: "PATH=/x" removes "PATH=/bin" but not "PATHS=1". Of two
    // entries in `env` with the same name the later one wins, since the earlier is in `out` by
    // then.
    std::string name = e.substr(0, e.find('=') + 1);
    std::erase_if(out, [&](const std::string& x) { return x.starts_with(name); });
    out.push_back(e);
  }
  return out;
}

// The pointers borrow from `v`, which must stay alive and unchanged while they are used. The null
// pointer at the end marks the end of the list for posix_spawn.
std::vector<char*> CStrings(const std::vector<std::string>& v) {
  std::vector<char*> out;
  for (const auto& s : v) out.push_back(const_cast<char*>(s.c_str()));
  out.push_back(nullptr);
  return out;
}

// Starts `argv` with standard input from /dev/null and standard output and
// error on the descriptors given (-1: /dev/null). Returns the pid or an errno.
base::Result<pid_t> Start(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                          int out, int err) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (out >= 0) {
    // The copy made by dup2 stays open across exec even when `out` itself is close-on-exec.
    posix_spawn_file_actions_adddup2(&actions, out, 1);
  } else {
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  }
  if (err >= 0) {
    posix_spawn_file_actions_adddup2(&actions, err, 2);
  } else {
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  }
  auto args = CStrings(argv);
  // Held in a variable because `envp` points into its strings until posix_spawn returns.
  auto all = Environment(env);
  auto envp = CStrings(all);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawn returns the error number instead of setting errno.
  if (rc != 0) return base::Fail(base::Errorf("start {}: {}", argv[0], std::strerror(rc)));
  return pid;
}

// An unlinked temporary file to collect a child's output in.
class OutputFile {
 public:
  OutputFile() {
    char name[] = "/tmp/vl-output-XXXXXX";
    fd_ = mkstemp(name);
    if (fd_ >= 0) unlink(name);
  }
  ~OutputFile() {
    if (fd_ >= 0) close(fd_);
  }
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  int fd() const { return fd_; }
  std::string Text() const {
    std::string s;
    char buf[4096];
    ssize_t n;
    // pread takes its own offset. The child shares this file's position and has left it at the end
    // of its output, where a plain read would find nothing.
    for (off_t at = 0; (n = pread(fd_, buf, sizeof buf, at)) > 0; at += n) {
      s.append(buf, static_cast<size_t>(n));
    }
    return s;
  }

 private:
  int fd_ = -1;
};

}  // namespace

ProcessResult RunProcess(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                         Streams streams, std::chrono::milliseconds timeout) {
  ProcessResult r;
  OutputFile out, err;
  // When merged, both streams share one open file and so one position, and their writes follow
  // each other instead of overwriting; `err` then stays empty. Files, unlike pipes, can't fill up
  // and block a child that writes a lot.
  auto pid = Start(argv, env, out.fd(), streams == Streams::kMerged ? out.fd() : err.fd());
  if (!pid) {
    r.errors = pid.error().message();
    return r;
  }
  ChildProcess child(*pid);
  auto giveUp = Clock::now() + timeout;
  while (child.Running()) {
    if (Clock::now() >= giveUp) {
      child.Kill();
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // Running or Kill has reaped the child by now, so this returns the stored status.
  r.status = child.Wait();
  r.output = out.Text();
  r.errors = err.Text();
  return r;
}

base::Result<ChildProcess> ChildProcess::Spawn(const std::vector<std::string>& argv,
                                               const std::filesystem::path& output,
                                               const std::vector<std::string>& env) {
  int fd = -1;
  if (!output.empty()) {
    // O_APPEND keeps what earlier children wrote to the same file.
    fd = open(output.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return base::Fail(base::Error(Errno(output.c_str())));
  }
  auto pid = Start(argv, env, fd, fd);
  // The child has its own copies; this one is closed whether or not the start worked.
  if (fd >= 0) close(fd);
  if (!pid) return base::Fail(std::move(pid.error()));
  return ChildProcess(*pid);
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(other.pid_), status_(other.status_) {
  // Leaves `other` without a child, so its destructor doesn't stop the one moved here.
  other.pid_ = -1;
}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    // The child held so far must end first, or nobody would reap it. This can take 5 s.
    Stop();
    pid_ = other.pid_;
    status_ = other.status_;
    other.pid_ = -1;
  }
  return *this;
}

ChildProcess::~ChildProcess() { Stop(); }

void ChildProcess::Reaped(int waitStatus) {
  // exit(3) gives 3, an end by SIGKILL gives -1.
  status_ = WIFEXITED(waitStatus) ? WEXITSTATUS(waitStatus) : -1;
  // Once reaped, the pid may go to an unrelated process, which must not be signalled.
  pid_ = -1;
}

bool ChildProcess::Running() {
  if (pid_ < 0) return false;
  int status = 0;
  if (waitpid(pid_, &status, WNOHANG) == 0) return true;
  Reaped(status);
  return false;
}

void ChildProcess::Stop() {
  if (pid_ < 0) return;
  kill(pid_, SIGTERM);
  auto giveUp = Clock::now() + std::chrono::seconds(5);
  while (Running()) {
    if (Clock::now() >= giveUp) return Kill();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

void ChildProcess::Kill() {
  if (pid_ < 0) return;
  kill(pid_, SIGKILL);
  Wait();
}

int ChildProcess::Wait() {
  if (pid_ < 0) return status_;
  int status = 0;
  // A signal handled in this process can interrupt the wait before the child has ended.
  while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  Reaped(status);
  return status_;
}

bool AcceptsConnections(int port) {
  Socket s;
  sockaddr_in a = Loopback(port);
  return connect(s.fd(), reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
}

}  // namespace support

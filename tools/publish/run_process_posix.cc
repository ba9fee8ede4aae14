/*
 * Starts a child with posix_spawn, sends its stdout and stderr to one unlinked temporary file
 * each, and reads both back after waitpid has returned. Since files take the output and not pipes,
 * a child that prints much on both streams never blocks on a reader, and no thread or poll loop is
 * needed. The child reads /dev/null as its stdin.
 */
#include "tools/publish/run_process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

extern char** environ;

namespace publish {
namespace {

std::string Slurp(int fd) {
  std::string s;
  char buf[4096];
  // The child wrote through a duplicate of this descriptor, which shares its offset, so without
  // the rewind the first read would start at the end.
  lseek(fd, 0, SEEK_SET);
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) s.append(buf, static_cast<size_t>(n));
  return s;
}

int TempFd() {
  char name[] = "/tmp/run-process-XXXXXX";
  int fd = mkstemp(name);
  if (fd >= 0) unlink(name);
  return fd;
}

}  // namespace

ProcessResult RunProcess(const std::vector<std::string>& argv,
                         const std::vector<std::string>& env) {
  ProcessResult r;
  int out = TempFd(), err = TempFd();
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<char*> envp;
  // Ours first: the first of two equal names is the one a program sees.
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  for (char** e = environ; *e; ++e) envp.push_back(*e);
  envp.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, out, 1);
  posix_spawn_file_actions_adddup2(&fa, err, 2);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  pid_t pid;
  int rc = posix_spawn(&pid, args[0], &fa, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  if (rc == 0) {
    int status = 0;
    int w;
    while ((w = waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
    }
    if (w == pid && WIFEXITED(status)) r.exit_code = WEXITSTATUS(status);
  }
  r.out = Slurp(out);
  r.err = Slurp(err);
  close(out);
  close(err);
  return r;
}

}  // namespace publish

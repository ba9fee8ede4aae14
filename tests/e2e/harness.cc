#include "e2e/harness.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "gtest/gtest.h"

extern char** environ;

namespace e2e {
namespace {

std::vector<char*> CStrings(std::vector<std::string>& v) {
  std::vector<char*> out;
  for (auto& s : v) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

pid_t Spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env, int outFd) {
  std::vector<std::string> args = argv;
  std::vector<std::string> envs;
  for (char** e = environ; *e; ++e) envs.emplace_back(*e);
  for (const auto& e : env) {
    std::string name = e.substr(0, e.find('='));
    std::erase_if(envs, [&](const std::string& x) { return x.starts_with(name + "="); });
    envs.push_back(e);
  }
  auto a = CStrings(args);
  auto en = CStrings(envs);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  if (outFd >= 0) {
    posix_spawn_file_actions_adddup2(&fa, outFd, 1);
    posix_spawn_file_actions_adddup2(&fa, outFd, 2);
  }
  pid_t pid = -1;
  if (posix_spawn(&pid, a[0], &fa, nullptr, a.data(), en.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&fa);
  return pid;
}

}  // namespace

std::string ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

void WriteFile(const std::string& path, const std::string& data) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << data;
}

std::vector<std::string> Messages(const std::string& log) {
  std::vector<std::string> out;
  std::stringstream ss(log);
  std::string line;
  while (std::getline(ss, line)) out.push_back(line.size() > 20 ? line.substr(20) : line);
  return out;
}

Outcome Run(const std::vector<std::string>& argv, const std::vector<std::string>& env,
            std::chrono::milliseconds timeout) {
  char path[] = "/tmp/e2e_out_XXXXXX";
  int fd = mkstemp(path);
  Outcome o;
  pid_t pid = Spawn(argv, env, fd);
  if (pid > 0) {
    auto end = std::chrono::steady_clock::now() + timeout;
    int st = 0;
    while (waitpid(pid, &st, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > end) {
        kill(pid, SIGKILL);
        waitpid(pid, &st, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (WIFEXITED(st)) o.status = WEXITSTATUS(st);
  }
  close(fd);
  o.output = ReadFile(path);
  unlink(path);
  return o;
}

Running::Running(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
  int null = open("/dev/null", O_WRONLY);
  pid_ = Spawn(argv, env, null);
  close(null);
}

Running::~Running() {
  if (!reaped_ && pid_ > 0) Kill();
}

void Running::Kill() {
  if (reaped_ || pid_ <= 0) return;
  kill(pid_, SIGKILL);
  Wait();
}

int Running::Wait() {
  if (reaped_ || pid_ <= 0) return status_;
  int st = 0;
  waitpid(pid_, &st, 0);
  reaped_ = true;
  status_ = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return status_;
}

bool Running::Done() {
  if (reaped_) return true;
  int st = 0;
  if (waitpid(pid_, &st, WNOHANG) == pid_) {
    reaped_ = true;
    status_ = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  }
  return reaped_;
}

World::World() {
  std::filesystem::create_directories(tmp_.path() / "ca");
  auto ca = support::TestCA::Create(tmp_.path() / "ca");
  if (!ca) throw std::runtime_error(ca.error().message());
  ca_ = *ca;
  std::filesystem::create_directories(server());
  auto n = support::Nginx::Start(server(), ca_);
  if (!n) throw std::runtime_error(n.error().message());
  nginx_ = std::move(*n);
}

std::string World::MakeGame(const std::string& version,
                            const std::map<std::string, std::string>& extra) {
  std::string dir = (tmp_.path() / ("game-" + version)).string();
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir + "/bin");
  std::filesystem::copy_file(SAMPLE_GAME_BINARY, dir + "/bin/vantorra");
  WriteFile(dir + "/bin/version.txt", version + "\n");
  for (const auto& [path, content] : extra) WriteFile(dir + "/" + path, content);
  return dir;
}

void World::Publish(const std::string& game, const std::string& version,
                    const std::vector<std::string>& extra, const std::string& key) {
  std::vector<std::string> argv = {
      PUBLISH_BINARY, "publish",      "--key",       key.empty() ? DEV_KEY : key,
      "--game",       game,           "--out",       server(),
      "--channel",    "main",         "--version",   version,
      "--launch",     "bin/vantorra", "--chunk-min", "4096",
      "--chunk-avg",  "16384",        "--chunk-max", "65536"};
  argv.insert(argv.end(), extra.begin(), extra.end());
  auto o = Run(argv);
  ASSERT_EQ(o.status, 0) << o.output;
}

std::vector<std::string> World::Env(const std::vector<std::string>& extra) const {
  std::vector<std::string> env = {"SSL_CERT_FILE=" + ca_.ca_pem.string(),
                                  "SAMPLE_GAME_LOG=" + gameLog(),
                                  "HTTPS_PROXY=",
                                  "https_proxy=",
                                  "HTTP_PROXY=",
                                  "http_proxy="};
  env.insert(env.end(), extra.begin(), extra.end());
  return env;
}

std::vector<std::string> World::LauncherArgs(const std::vector<std::string>& flags,
                                             const std::vector<std::string>& gameArgs,
                                             const std::string& exe) const {
  std::vector<std::string> argv = {exe,       "-headless", "-dir",
                                   install(), "-cdn",      nginx_->url() + "/"};
  argv.insert(argv.end(), flags.begin(), flags.end());
  argv.push_back("--");
  argv.insert(argv.end(), gameArgs.begin(), gameArgs.end());
  return argv;
}

Outcome World::Launch(const std::vector<std::string>& flags,
                      const std::vector<std::string>& gameArgs, const std::vector<std::string>& env,
                      const std::string& exe) {
  return Run(LauncherArgs(flags, gameArgs, exe), Env(env));
}

std::string World::Log() const { return ReadFile(install() + "/launcher-data/launcher.log"); }

}  // namespace e2e

/*
 * Runs child processes with CreateProcessW and finds or probes loopback ports with Winsock.
 * RunProcess and Spawn share one start helper, which passes on the standard handles and an
 * environment block, and both give the process handle it returns to a ChildProcess. That handle
 * carries the state: while it is set the process can be waited for or terminated, and once the end
 * is recorded it is closed and null, so that later calls return at once with the stored status.
 * RunProcess collects output in temporary files that it reads after the child has ended.
 */
#include <winsock2.h>
#include <ws2tcpip.h>
// After winsock2.h, which must come first.
#include <windows.h>

#include <algorithm>
#include <cwctype>
#include <mutex>
#include <thread>

#include "base/wide_path.h"
#include "platform/command_line.h"
#include "support/process.h"

namespace support {

namespace {

using Clock = std::chrono::steady_clock;

std::string LastError(const char* what) {
  return std::string(what) + ": " + base::SystemMessage(GetLastError());
}

// Starts Winsock on first use, exactly once even when several threads arrive together, since a
// local static is initialized under a lock. It stays up until the process ends.
bool WinsockReady() {
  static const bool ready = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return ready;
}

class Socket {
 public:
  Socket() : s_(WinsockReady() ? socket(AF_INET, SOCK_STREAM, IPPROTO_TCP) : INVALID_SOCKET) {}
  ~Socket() {
    if (s_ != INVALID_SOCKET) closesocket(s_);
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  SOCKET get() const { return s_; }

 private:
  SOCKET s_;
};

sockaddr_in Loopback(int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<u_short>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

// Winsock's counterpart of LastError; call it right after the failing socket call.
std::string SocketError(const char* what) {
  return std::string(what) + ": " + base::SystemMessage(static_cast<uint32_t>(WSAGetLastError()));
}

// Owns a handle and closes it once, hence no copies.
class Handle {
 public:
  explicit Handle(HANDLE h = INVALID_HANDLE_VALUE) : h_(h) {}
  ~Handle() {
    if (valid()) CloseHandle(h_);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  HANDLE get() const { return h_; }
  // CreateFileW reports failure as INVALID_HANDLE_VALUE, other calls as null; neither may be
  // closed.
  bool valid() const { return h_ != INVALID_HANDLE_VALUE && h_ != nullptr; }

 private:
  HANDLE h_;
};

// A temporary file that goes when closed, to collect a child's output in.
Handle OutputFile() {
  wchar_t dir[MAX_PATH + 1];
  wchar_t name[MAX_PATH + 1];
  // With 0 as its number GetTempFileNameW picks an unused name and creates the file to reserve it,
  // which is why the file is opened with CREATE_ALWAYS below.
  if (GetTempPathW(MAX_PATH + 1, dir) == 0 || GetTempFileNameW(dir, L"vlo", 0, name) == 0) {
    return Handle();
  }
  return Handle(CreateFileW(
      name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
      nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr));
}

std::string Text(const Handle& file) {
  std::string s;
  if (!file.valid() ||
      SetFilePointer(file.get(), 0, nullptr, FILE_BEGIN) == INVALID_SET_FILE_POINTER) {
    return s;
  }
  char buf[4096];
  DWORD n = 0;
  while (ReadFile(file.get(), buf, sizeof buf, &n, nullptr) && n > 0) s.append(buf, n);
  return s;
}

bool SameName(std::wstring_view a, std::wstring_view b) {
  return std::ranges::equal(a, b, [](wchar_t x, wchar_t y) {
    return std::towupper(static_cast<wint_t>(x)) == std::towupper(static_cast<wint_t>(y));
  });
}

// The current environment with `env`'s entries replacing same-named ones
// (names compared without case, as Windows does), as a block for
// CreateProcessW.
std::wstring Environment(const std::vector<std::string>& env) {
  std::vector<std::wstring> entries;
  if (wchar_t* block = GetEnvironmentStringsW()) {
    // The block is a run of null-terminated strings closed by an empty one.
    for (const wchar_t* e = block; *e; e += wcslen(e) + 1) entries.emplace_back(e);
    FreeEnvironmentStringsW(block);
  }
  auto nameOf = [](std::wstring_view e) {
    // Entries like "=C:=C:\..." keep their leading '=' in the name.
    return e.substr(0, e.find(L'=', 1));
  };
  for (const auto& e : env) {
    std::wstring w = base::Widen(e);
    // "PATH=C:\t" replaces an inherited "Path=C:\x", as the names "PATH" and "Path" match. Of two
    // entries in `env` with the same name the later one wins.
    std::erase_if(entries, [&](const std::wstring& x) { return SameName(nameOf(x), nameOf(w)); });
    entries.push_back(std::move(w));
  }
  std::wstring block;
  // "A=1" and "B=2" become "A=1\0B=2\0\0"; the extra null ends the block.
  for (const auto& e : entries) block += e + L'\0';
  block += L'\0';
  return block;
}

// Inheritable handles reach every child started while they are inheritable:
// one start at a time, so each child gets only its own.
std::mutex startMutex;

// Starts `argv` with standard input from the null device and standard output
// and error on the handles given (invalid: the null device).
base::Result<PROCESS_INFORMATION> Start(const std::vector<std::string>& argv,
                                        const std::vector<std::string>& env, HANDLE out,
                                        HANDLE err) {
  // TRUE makes the null device inheritable from the start; `out` and `err` become so only for the
  // duration of the start.
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  Handle nul(CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                         &inherit, OPEN_EXISTING, 0, nullptr));
  if (!nul.valid()) return base::Fail(base::Error(LastError("open NUL")));
  // `argv` must hold at least the program, or begin() + 1 would pass the end.
  std::vector<std::string> args(argv.begin() + 1, argv.end());
  std::wstring cmd = base::Widen(platform::JoinCommandLine(base::ShownPath(argv[0]), args));
  // `app` names the program to load, so Windows doesn't search for it; `cmd` is the text from
  // which the child takes its arguments.
  std::wstring app = base::Widen(base::ShownPath(argv[0]));
  std::wstring block = Environment(env);

  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = nul.get();
  si.hStdOutput = out != INVALID_HANDLE_VALUE ? out : nul.get();
  si.hStdError = err != INVALID_HANDLE_VALUE ? err : nul.get();
  PROCESS_INFORMATION pi{};
  // Held until after `out` and `err` have stopped being inheritable.
  std::lock_guard lock(startMutex);
  for (HANDLE h : {out, err}) {
    if (h != INVALID_HANDLE_VALUE)
      SetHandleInformation(h, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
  }
  // CreateProcessW may write to the command line, so it gets the string's own buffer. TRUE lets
  // the child inherit handles, which the standard handles in `si` need, and
  // CREATE_UNICODE_ENVIRONMENT tells it that the block holds wide characters.
  BOOL ok = CreateProcessW(app.c_str(), cmd.data(), nullptr, nullptr, TRUE,
                           CREATE_UNICODE_ENVIRONMENT | CREATE_NO_WINDOW, block.data(), nullptr,
                           &si, &pi);
  // Saved now, because the calls that follow can change the last error.
  DWORD error = GetLastError();
  for (HANDLE h : {out, err}) {
    if (h != INVALID_HANDLE_VALUE) SetHandleInformation(h, HANDLE_FLAG_INHERIT, 0);
  }
  if (!ok) {
    return base::Fail(base::Errorf("start {}: {}", argv[0], base::SystemMessage(error)));
  }
  // Only the process handle is of use later. The caller owns it and passes it to a ChildProcess.
  CloseHandle(pi.hThread);
  return pi;
}

}  // namespace

base::Result<int> FreePort() {
  Socket s;
  if (s.get() == INVALID_SOCKET) return base::Fail(base::Error(SocketError("socket")));
  sockaddr_in a = Loopback(0);
  if (bind(s.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    return base::Fail(base::Error(SocketError("bind")));
  }
  int len = sizeof a;
  // bind leaves port 0 in `a`; getsockname fills in the port the system picked.
  if (getsockname(s.get(), reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    return base::Fail(base::Error(SocketError("getsockname")));
  }
  return ntohs(a.sin_port);
}

ProcessResult RunProcess(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                         Streams streams, std::chrono::milliseconds timeout) {
  ProcessResult r;
  Handle out = OutputFile();
  Handle err = OutputFile();
  if (!out.valid() || !err.valid()) {
    r.errors = LastError("output file");
    return r;
  }
  // When merged, both streams get the same handle and so one file position, and `err` stays empty.
  auto pi = Start(argv, env, out.get(), streams == Streams::kMerged ? out.get() : err.get());
  if (!pi) {
    r.errors = pi.error().message();
    return r;
  }
  ChildProcess child(static_cast<int>(pi->dwProcessId), pi->hProcess);
  auto giveUp = Clock::now() + timeout;
  while (child.Running()) {
    if (Clock::now() >= giveUp) {
      child.Kill();
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // The child's end is already recorded here, so this returns the stored status: its exit code, or
  // -1 if Kill had to terminate it.
  r.status = child.Wait();
  r.output = Text(out);
  r.errors = Text(err);
  return r;
}

base::Result<ChildProcess> ChildProcess::Spawn(const std::vector<std::string>& argv,
                                               const std::filesystem::path& output,
                                               const std::vector<std::string>& env) {
  // With FILE_APPEND_DATA alone each write goes to the end of the file, so earlier output stays.
  // An empty `output` gives an invalid handle, which Start turns into the null device.
  Handle file(output.empty() ? INVALID_HANDLE_VALUE
                             : CreateFileW(output.c_str(), FILE_APPEND_DATA,
                                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                           nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!output.empty() && !file.valid()) {
    return base::Fail(base::Error(LastError(output.string().c_str())));
  }
  auto pi = Start(argv, env, file.get(), file.get());
  if (!pi) return base::Fail(std::move(pi.error()));
  return ChildProcess(static_cast<int>(pi->dwProcessId), pi->hProcess);
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(other.pid_), handle_(other.handle_), status_(other.status_) {
  // Leaves `other` without a process, so its destructor neither terminates this one nor closes its
  // handle.
  other.pid_ = -1;
  other.handle_ = nullptr;
}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    // Ends the process held so far before its handle is overwritten and lost.
    Stop();
    pid_ = other.pid_;
    handle_ = other.handle_;
    status_ = other.status_;
    other.pid_ = -1;
    other.handle_ = nullptr;
  }
  return *this;
}

ChildProcess::~ChildProcess() { Stop(); }

// `waitStatus` is the exit code; -1 when this side ended the process.
void ChildProcess::Reaped(int waitStatus) {
  status_ = waitStatus;
  // The open handle keeps the process id from being reused, so both are given up together.
  CloseHandle(handle_);
  handle_ = nullptr;
  pid_ = -1;
}

bool ChildProcess::Running() {
  if (handle_ == nullptr) return false;
  // Asks the handle, not the exit code: GetExitCodeProcess gives 259 for a running process, but a
  // program can also exit with 259.
  if (WaitForSingleObject(handle_, 0) == WAIT_TIMEOUT) return true;
  DWORD code = 0;
  GetExitCodeProcess(handle_, &code);
  Reaped(static_cast<int>(code));
  return false;
}

// A console program has no gentler stop from outside than termination.
void ChildProcess::Stop() { Kill(); }

void ChildProcess::Kill() {
  if (handle_ == nullptr) return;
  // A process that has already ended keeps its real exit code through Wait; only one still running
  // is recorded as -1.
  if (WaitForSingleObject(handle_, 0) == WAIT_TIMEOUT) {
    TerminateProcess(handle_, 1);
    // TerminateProcess only begins the end; the process is gone once its handle is signalled.
    WaitForSingleObject(handle_, INFINITE);
    Reaped(-1);
    return;
  }
  Wait();
}

int ChildProcess::Wait() {
  // Can be called again after the end: the status outlives the handle.
  if (handle_ == nullptr) return status_;
  WaitForSingleObject(handle_, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(handle_, &code);
  Reaped(static_cast<int>(code));
  return status_;
}

bool AcceptsConnections(int port) {
  Socket s;
  sockaddr_in a = Loopback(port);
  return connect(s.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
}

}  // namespace support

#include <windows.h>

#include <cstdio>
#include <iostream>

#include "platform/console.h"

namespace platform {
namespace {

bool Usable(HANDLE h) {
  return h != nullptr && h != INVALID_HANDLE_VALUE && GetFileType(h) != FILE_TYPE_UNKNOWN;
}

}  // namespace

bool UseParentConsole() {
  // Redirected output (and a start from a Unix shell under Wine, which hands
  // over the Unix descriptors) already reaches the C runtime.
  if (Usable(GetStdHandle(STD_OUTPUT_HANDLE)) || Usable(GetStdHandle(STD_ERROR_HANDLE))) {
    return true;
  }
  // Never a console of our own: it would open a second window.
  if (!AttachConsole(ATTACH_PARENT_PROCESS)) return false;
  // The log writes to the system's standard handle, which attaching leaves
  // as it was.
  HANDLE out = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  if (out != INVALID_HANDLE_VALUE) {
    SetStdHandle(STD_OUTPUT_HANDLE, out);
    SetStdHandle(STD_ERROR_HANDLE, out);
  }
  bool ok = std::freopen("CONOUT$", "w", stdout) != nullptr;
  ok = std::freopen("CONOUT$", "w", stderr) != nullptr && ok;
  (void)std::freopen("CONIN$", "r", stdin);
  std::setvbuf(stderr, nullptr, _IONBF, 0);
  // The iostreams share the C streams; clear a failure from a write that
  // came before there was anywhere to write.
  std::cout.clear();
  std::cerr.clear();
  std::cin.clear();
  return ok;
}

// Windows gives a window program no standard handles rather than closed
// ones, and has no signal for a pipe whose reader went away.
void PrepareStandardStreams() {}

}  // namespace platform

namespace platform {

int StderrTerminalColumns() {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  // Only a console has a screen buffer: a pipe or a file fails here.
  if (!GetConsoleScreenBufferInfo(GetStdHandle(STD_ERROR_HANDLE), &info)) return 0;
  return info.srWindow.Right - info.srWindow.Left + 1;
}

}  // namespace platform

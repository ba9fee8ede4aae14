/*
 * Treats standard error as a terminal when its handle has a console mode.
 */
#include <windows.h>

#include "tools/publish/progress.h"

namespace publish {

bool Progress::StderrIsTerminal() {
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

}  // namespace publish

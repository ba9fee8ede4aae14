// vantorra-publish: the publisher's tool. See cli.h.
#include <cstdio>
#include <string>
#include <vector>

#include "tools/publish/cli.h"
#include "tools/publish/progress.h"

// The program name is dropped before parsing; whatever RunCli returns becomes the exit status of
// the process.
int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  return publish::RunCli(args, stdout, stderr, publish::Progress::StderrIsTerminal());
}

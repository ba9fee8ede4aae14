// Test support: runs a program to its end and returns what it printed.
// Any thread.
#pragma once

#include <string>
#include <vector>

namespace publish {

struct ProcessResult {
  int exit_code = -1;  // -1 when it didn't exit normally or couldn't start
  std::string out;
  std::string err;
};

// Runs `argv` (argv[0] is the program's path) with the current environment
// plus `env` ("NAME=value" entries), and waits for it.
ProcessResult RunProcess(const std::vector<std::string>& argv,
                         const std::vector<std::string>& env = {});

}  // namespace publish

// The command line of vantorra-publish: keygen, public-key, publish and
// verify. Results go to `out`, errors and progress to `err` as
// "vantorra-publish: <message>".
// Call from one thread.
#pragma once

#include <cstdio>
#include <span>
#include <string>

namespace publish {

// Exit statuses.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;

// Runs the tool on `args` (without the program name). Options are written
// "--name VALUE" or "--name=VALUE". `progress` enables the progress line.
int RunCli(std::span<const std::string> args, std::FILE* out, std::FILE* err, bool progress);

}  // namespace publish

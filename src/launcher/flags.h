// The launcher's command line: six single-dash flags; parsing stops at the
// first argument that is not a flag, or after "--"; the rest go to the game.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace launcher {

struct Flags {
  bool headless = false;
  bool noLaunch = false;
  bool verify = false;
  std::string cdn;
  std::string channel;
  std::string dir;
  std::vector<std::string> gameArgs;
};

struct ParseResult {
  std::optional<Flags> flags;  // set when parsing succeeded
  int exitStatus = 0;          // otherwise: 0 after help, 2 after an error
  std::string output;          // what to write to standard error
};

ParseResult ParseFlags(const std::vector<std::string>& args, const std::string& program);

}  // namespace launcher

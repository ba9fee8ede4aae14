/*
 * Builds the command line word by word, with a blank between words and quotes only where
 * AppendQuoted finds them needed.
 */
#include "platform/command_line.h"

namespace platform {
namespace {

void AppendQuoted(std::string& cmd, const std::string& arg) {
  if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string::npos) {
    cmd += arg;
    return;
  }
  cmd += '"';
  // Counts backslashes not yet written: one becomes 2 * 1 + 1 = 3 before a quote, but stays one
  // before other characters.
  size_t slashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++slashes;
      continue;
    }
    // Backslashes count only in front of a quote.
    cmd.append(c == '"' ? slashes * 2 + 1 : slashes, '\\');
    slashes = 0;
    cmd += c;
  }
  cmd.append(slashes * 2, '\\');
  cmd += '"';
}

}  // namespace

std::string JoinCommandLine(const std::string& program, const std::vector<std::string>& args) {
  std::string cmd;
  AppendQuoted(cmd, program);
  for (const auto& a : args) {
    cmd += ' ';
    AppendQuoted(cmd, a);
  }
  return cmd;
}

}  // namespace platform

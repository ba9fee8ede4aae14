// A Windows command line: the program and its arguments joined so that the C
// runtime's parser of the started program reads back exactly the same
// arguments. Pure text; any thread.
#pragma once

#include <string>
#include <vector>

namespace platform {

// Each word is left bare when it has no blank or quote and is not empty;
// otherwise it is put in double quotes, with a backslash before each quote
// and the backslashes in front of a quote (or of the closing quote) doubled.
std::string JoinCommandLine(const std::string& program, const std::vector<std::string>& args);

}  // namespace platform

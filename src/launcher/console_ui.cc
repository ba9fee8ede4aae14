#include "launcher/console_ui.h"

#include <algorithm>

namespace launcher {

bool ConsoleUI::Ask(const std::string& title, const std::string& message, bool) {
  // One log entry per question: line ends would split it over several lines.
  std::string flat = message;
  std::replace(flat.begin(), flat.end(), '\n', ' ');
  log_.Logf("{}: {}", title, flat);
  return false;
}

}  // namespace launcher

// The headless UI: reports become log lines; questions are answered "no" at once.
#pragma once

#include "base/log.h"
#include "update/ui.h"

namespace launcher {

class ConsoleUI : public update::UI {
 public:
  explicit ConsoleUI(base::Logger& log) : log_(log) {}
  bool Ask(const std::string& title, const std::string& message, bool question) override;
  void Close() override {}
  void Detail(const std::string&) override {}
  void Progress(int64_t, int64_t) override {}
  void Status(const std::string& text) override { log_.Log(text); }
  void Warn(const std::string& text) override { log_.Log(text); }

 private:
  base::Logger& log_;
};

}  // namespace launcher

// The headless run's progress on a terminal: one line on standard error,
// rewritten in place with the status, the percentage and the detail line
// (bytes, rate, time left), and wiped before any log line reaches the same
// terminal and at the end. Everything else passes to the console UI
// unchanged. Any thread, as UI requires.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "update/ui.h"

namespace launcher {

class TerminalProgress : public update::UI {
 public:
  using Clock = std::chrono::steady_clock;
  // `write` puts text on the terminal. At most one line of `columns`.
  TerminalProgress(update::UI& inner, std::function<void(std::string_view)> write, int columns = 80,
                   std::function<Clock::time_point()> now = Clock::now);

  bool Ask(const std::string& title, const std::string& message, bool question) override;
  void Close() override { inner_.Close(); }
  void Detail(const std::string& text) override;
  void Progress(int64_t done, int64_t total) override;
  void Status(const std::string& text) override;
  void Warn(const std::string& text) override;

  // Wipes the line; the next report draws it again.
  void Clear();

  // The line for a status, a fraction (negative: none) and a detail.
  static std::string Line(std::string_view status, double fraction, std::string_view detail,
                          int columns);

 private:
  void DrawLocked(bool force);
  void ClearLocked();

  update::UI& inner_;
  const std::function<void(std::string_view)> write_;
  const int columns_;
  const std::function<Clock::time_point()> now_;
  std::mutex mu_;
  std::string status_, detail_;
  double fraction_ = -1;
  size_t shown_ = 0;  // columns on the terminal now
  Clock::time_point drawnAt_{};
};

}  // namespace launcher

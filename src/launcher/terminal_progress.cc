#include "launcher/terminal_progress.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace launcher {
namespace {

// A terminal takes a few redraws a second; the workers report per chunk.
constexpr auto kRedraw = std::chrono::milliseconds(100);

// Columns of UTF-8 text: one per character.
size_t Columns(std::string_view s) {
  return static_cast<size_t>(
      std::count_if(s.begin(), s.end(), [](char c) { return (c & 0xC0) != 0x80; }));
}

// The first `n` characters of `s`.
std::string_view Head(std::string_view s, size_t n) {
  size_t chars = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    if ((s[i] & 0xC0) != 0x80 && chars++ == n) return s.substr(0, i);
  }
  return s;
}

}  // namespace

TerminalProgress::TerminalProgress(update::UI& inner, std::function<void(std::string_view)> write,
                                   int columns, std::function<Clock::time_point()> now)
    : inner_(inner),
      write_(std::move(write)),
      columns_(std::max(columns, 10)),
      now_(std::move(now)) {}

std::string TerminalProgress::Line(std::string_view status, double fraction,
                                   std::string_view detail, int columns) {
  std::string line(status);
  if (fraction >= 0)
    line += fmt::format("{}{}%", line.empty() ? "" : "  ",
                        static_cast<int>(std::floor(std::min(fraction, 1.0) * 100)));
  if (!detail.empty()) line += fmt::format("{}{}", line.empty() ? "" : "  ", detail);
  // One line less the last column: a full line would wrap on some terminals.
  return std::string(Head(line, static_cast<size_t>(columns - 1)));
}

bool TerminalProgress::Ask(const std::string& title, const std::string& message, bool question) {
  Clear();
  return inner_.Ask(title, message, question);
}

void TerminalProgress::Detail(const std::string& text) {
  inner_.Detail(text);
  std::lock_guard lock(mu_);
  detail_ = text;
  DrawLocked(false);
}

void TerminalProgress::Progress(int64_t done, int64_t total) {
  inner_.Progress(done, total);
  std::lock_guard lock(mu_);
  fraction_ =
      total <= 0 ? 0 : std::min(1.0, static_cast<double>(done) / static_cast<double>(total));
  DrawLocked(done >= total);
}

void TerminalProgress::Status(const std::string& text) {
  {
    std::lock_guard lock(mu_);
    ClearLocked();
    status_ = text;
    detail_.clear();
    fraction_ = -1;
  }
  inner_.Status(text);  // the log line, on a clean terminal line
}

void TerminalProgress::Warn(const std::string& text) {
  {
    std::lock_guard lock(mu_);
    ClearLocked();
    status_ = text;
    detail_.clear();
  }
  inner_.Warn(text);
}

void TerminalProgress::Clear() {
  std::lock_guard lock(mu_);
  ClearLocked();
}

void TerminalProgress::DrawLocked(bool force) {
  // Only a step under way has a line; a status alone is already in the log.
  if (fraction_ < 0) return;
  const auto now = now_();
  if (!force && shown_ > 0 && now - drawnAt_ < kRedraw) return;
  drawnAt_ = now;
  std::string line = Line(status_, fraction_, detail_, columns_);
  const size_t cols = Columns(line);
  // Blanks over what is left of a longer line before.
  std::string out = "\r" + line + std::string(shown_ > cols ? shown_ - cols : 0, ' ');
  if (shown_ > cols) out += "\r" + line;
  write_(out);
  shown_ = cols;
}

void TerminalProgress::ClearLocked() {
  if (shown_ == 0) return;
  write_("\r" + std::string(shown_, ' ') + "\r");
  shown_ = 0;
}

}  // namespace launcher

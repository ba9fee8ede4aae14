/*
 * Draws a progress line from a background thread that lives from Begin to End, reading a byte
 * count that workers raise atomically.
 */
#include "tools/publish/progress.h"

#include <fmt/format.h>

#include <chrono>
#include <cstdio>

namespace publish {

void Progress::Begin(std::string label, uint64_t total) {
  // Joins the previous drawer before the label and total it reads are replaced.
  End();
  if (!enabled_) return;
  label_ = std::move(label);
  total_ = total;
  done_.store(0);
  drawer_ = std::jthread([this](std::stop_token stop) {
    while (!stop.stop_requested()) {
      Draw();
      // The 250 ms pause is cut into 50 ms steps so that End doesn't wait for all of it.
      for (int i = 0; i < 5 && !stop.stop_requested(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
    }
  });
}

void Progress::End() {
  // True when drawing is disabled or already ended, so End may be called repeatedly.
  if (!drawer_.joinable()) return;
  drawer_.request_stop();
  drawer_.join();
  fmt::print(stderr, "\r\x1b[K");
  std::fflush(stderr);
}

void Progress::Draw() {
  uint64_t done = done_.load(std::memory_order_relaxed);
  // An empty step counts as finished, which also avoids dividing by zero.
  double pct = total_ ? 100.0 * static_cast<double>(done) / static_cast<double>(total_) : 100.0;
  fmt::print(stderr, "\r\x1b[K{} {:5.1f}%  {:.1f} / {:.1f} MB", label_, pct,
             static_cast<double>(done) / 1e6, static_cast<double>(total_) / 1e6);
  std::fflush(stderr);
}

}  // namespace publish

// A progress line on standard error for long work, redrawn a few times a
// second and only when standard error is a terminal (CI logs stay clean).
// Add may be called from any thread; Begin and End from the owning thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

namespace publish {

class Progress {
 public:
  // Draws only when `enabled`, normally StderrIsTerminal().
  explicit Progress(bool enabled) : enabled_(enabled) {}
  static bool StderrIsTerminal();
  ~Progress() { End(); }

  // Starts a step of `total` bytes.
  void Begin(std::string label, uint64_t total);
  void Add(uint64_t bytes) { done_.fetch_add(bytes, std::memory_order_relaxed); }
  // Ends the step and clears the line.
  void End();

 private:
  void Draw();

  const bool enabled_;
  std::string label_;
  uint64_t total_ = 0;
  std::atomic<uint64_t> done_{0};
  std::jthread drawer_;
};

}  // namespace publish

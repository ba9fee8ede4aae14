// The reporting interface everything long-running talks to. Implementations
// must accept calls from several threads at once: the download workers call
// Progress and Detail concurrently.
#pragma once

#include <cstdint>
#include <string>

namespace update {

class UI {
 public:
  virtual ~UI() = default;
  // Presents a message under a title; true only when the user answered yes.
  virtual bool Ask(const std::string& title, const std::string& message, bool question) = 0;
  virtual void Close() = 0;
  // Replaces the secondary line under the status.
  virtual void Detail(const std::string& text) = 0;
  // done of total; the fraction is 0 when total <= 0 and at most 1.
  virtual void Progress(int64_t done, int64_t total) = 0;
  // Replaces the status line (neutral tone); clears detail and progress.
  virtual void Status(const std::string& text) = 0;
  // Replaces the status line with a warning; clears detail, keeps progress.
  virtual void Warn(const std::string& text) = 0;
};

}  // namespace update

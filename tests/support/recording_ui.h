// An update::UI for tests: records what it is told and answers every
// question "no". Any thread; read the records once the work has ended.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "update/ui.h"

namespace support {

class RecordingUI : public update::UI {
 public:
  bool Ask(const std::string& title, const std::string& message, bool question) override;
  void Close() override {}
  void Detail(const std::string& text) override;
  void Progress(int64_t done, int64_t total) override;
  void Status(const std::string& text) override;
  // Recorded with the statuses, in order.
  void Warn(const std::string& text) override;

  std::mutex mu;
  std::vector<std::string> statuses, details, asked;  // asked: "title: message"
  std::vector<std::pair<int64_t, int64_t>> progress;
};

}  // namespace support

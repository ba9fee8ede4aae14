/*
 * Each recording call appends to its list under the one mutex, so calls from several threads can't
 * collide.
 */
#include "support/recording_ui.h"

namespace support {

bool RecordingUI::Ask(const std::string& title, const std::string& message, bool) {
  std::lock_guard l(mu);
  asked.push_back(title + ": " + message);
  return false;
}

void RecordingUI::Detail(const std::string& text) {
  std::lock_guard l(mu);
  details.push_back(text);
}

void RecordingUI::Progress(int64_t done, int64_t total) {
  std::lock_guard l(mu);
  progress.emplace_back(done, total);
}

void RecordingUI::Status(const std::string& text) {
  std::lock_guard l(mu);
  statuses.push_back(text);
}

// Takes no lock itself: Status locks `mu`, and one thread must not lock a std::mutex twice.
void RecordingUI::Warn(const std::string& text) { Status(text); }

}  // namespace support

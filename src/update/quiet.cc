// The Updater's collaborators until start-up gives it real ones.
#include "update/updater.h"

namespace update {
namespace {

class Quiet : public UI {
 public:
  bool Ask(const std::string&, const std::string&, bool) override { return false; }
  void Close() override {}
  void Detail(const std::string&) override {}
  void Progress(int64_t, int64_t) override {}
  void Status(const std::string&) override {}
  void Warn(const std::string&) override {}
};

}  // namespace

UI& QuietUI() {
  static Quiet ui;
  return ui;
}

base::Logger& QuietLogger() {
  static base::Logger log(-1, false);
  return log;
}

}  // namespace update

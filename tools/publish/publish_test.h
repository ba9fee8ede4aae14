// The publisher's bad-input cases shared by its tests: the portable ones sit
// in publish_test.cc, the ones only one system can make in
// publish_posix_test.cc and publish_win32_test.cc.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "tools/publish/publish.h"

namespace publish {

// A fault made in a fresh game folder (t / "game", a copy of the test game)
// or in the options, and the text the failed publish must contain.
struct BadInput {
  const char* name;
  std::function<void(const support::TempDir&, PublishOptions&)> setup;
  std::string want;
};

// What a case's setup keeps open until its publish has been checked; the
// runner releases it before the case's folder goes.
extern std::shared_ptr<void> heldByCase;

// Appends the cases only this system can make.
void AddSystemBadInputs(std::vector<BadInput>& cases);

}  // namespace publish

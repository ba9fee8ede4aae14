// Bad inputs of a Windows disk: a game file another program holds open
// without sharing it (a running build tool, a virus scanner).
#include <windows.h>

#include "base/wide_path.h"
#include "tools/publish/publish_test.h"

namespace publish {

void AddSystemBadInputs(std::vector<BadInput>& cases) {
  cases.push_back({"file held open without sharing",
                   [](const support::TempDir& t, PublishOptions&) {
                     HANDLE h = CreateFileW(base::WidePath(t / "game/data/copy1.bin").c_str(),
                                            GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                            FILE_ATTRIBUTE_NORMAL, nullptr);
                     if (h != INVALID_HANDLE_VALUE) heldByCase.reset(h, CloseHandle);
                   },
                   "\\game\\data\\copy1.bin: "});
}

}  // namespace publish

// Bad inputs only a POSIX disk can hold: links, named pipes, names ending in
// a dot, with a backslash or invalid UTF-8, two names equal but for case, and
// a file the publisher may not read.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "support/files.h"
#include "tools/publish/publish_test.h"

namespace publish {

namespace fs = std::filesystem;

void AddSystemBadInputs(std::vector<BadInput>& cases) {
  std::vector<BadInput> more = {
      {"symbolic link",
       [](const support::TempDir& t, PublishOptions&) {
         fs::create_symlink("world.pak", t / "game/data/link.pak");
       },
       "data/link.pak: is a symbolic link"},
      {"fifo",
       [](const support::TempDir& t, PublishOptions&) {
         mkfifo((t / "game/data/pipe").c_str(), 0644);
       },
       "data/pipe: is a fifo"},
      {"name ending in a dot (Windows drops it)",
       [](const support::TempDir& t, PublishOptions&) {
         support::WriteFile(t / "game/data/notes.", "x");
       },
       "bad file path \"data/notes.\""},
      {"backslash in a name",
       [](const support::TempDir& t, PublishOptions&) {
         support::WriteFile(t / "game/data/a\\b", "x");
       },
       "bad file path \"data/a\\\\b\""},
      {"paths equal in lower case",
       [](const support::TempDir& t, PublishOptions&) {
         support::WriteFile(t / "game/Data/World.pak", "x");
       },
       "duplicate path \"data/world.pak\" (same as \"Data/World.pak\""},
      {"name not UTF-8",
       [](const support::TempDir& t, PublishOptions&) {
         support::WriteFile(t / "game/bad\xff", "x");
       },
       "bad\xff: file name is not valid UTF-8"},
  };
  if (geteuid() != 0) {  // root reads everything
    more.push_back({"unreadable file",
                    [](const support::TempDir& t, PublishOptions&) {
                      chmod((t / "game/data/copy1.bin").c_str(), 0);
                    },
                    "data/copy1.bin: Permission denied"});
  }
  cases.insert(cases.end(), more.begin(), more.end());
}

}  // namespace publish

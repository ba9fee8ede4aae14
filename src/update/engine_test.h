// The update engine's test fixture: a fresh Updater per run against a
// folder-serving client and a file system that fails chosen operations, and
// the first published version most cases start from.
#pragma once

#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "fixtures/dist_builder.h"
#include "fixtures/fault_fs.h"
#include "fixtures/folder_client.h"
#include "fixtures/updater_fixture.h"
#include "manifest/manifest.h"
#include "support/bytes.h"
#include "support/files.h"
#include "support/recording_ui.h"
#include "update/updater.h"

namespace update {

using fixtures::DistFile;
using support::RandomBytes;
using support::ReadFile;

class Engine : public fixtures::UpdaterTest {
 protected:
  // A fresh Updater, as a new launcher process would make it.
  std::unique_ptr<Updater> New() {
    auto u = NewUpdater("https://cdn.example/base/");
    u->ui = ui_;
    u->fs = &fs_;
    u->newClient = [this] {
      auto c = std::make_unique<fixtures::FolderClient>(server_, "https://cdn.example/base");
      client_ = c.get();
      return c;
    };
    return u;
  }

  // Where the download stages the chunk `content`: the name its whole write
  // (FileSystem::WriteWhole) is for.
  std::string Staged(std::string_view content) const {
    return root_ + "/launcher-data/staging/" + manifest::SHA256Hex(content);
  }

  void ExpectInstalled(const std::vector<DistFile>& files) {
    for (const auto& f : files) EXPECT_EQ(ReadFile(root_ + "/game/" + f.path), f.content) << f.path;
  }

  fixtures::FaultFS fs_;
  fixtures::FolderClient* client_ = nullptr;
  support::RecordingUI ui_;
};

inline std::vector<DistFile> V1() {
  return {{"bin/game", RandomBytes(5000, 1)},
          {"data/Main.pak", support::TextBytes(40000, 2) + RandomBytes(20000, 3)},
          {"data/old/gone.txt", "bye"},
          {"empty.txt", ""}};
}

// The names in `dir`, as the disk spells them.
inline std::set<std::string> Names(const std::string& dir) {
  std::set<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    out.insert(e.path().filename().string());
  return out;
}

}  // namespace update

/*
 * Exercises the uninstaller's removal steps on real temporary folders, first by direct calls and
 * then through the built helper program. The fixture publishes a small release into one temporary
 * folder and lays it out as an installed game in another, so the manifest under test comes from
 * the same publishing fixture as the files. Direct calls remove game files before launcher-data,
 * because the manifest that names those files lives in launcher-data. The last test runs the
 * helper as a separate process, with the install lock held and then released.
 */
#include "tools/uninstall/remove.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "fixtures/dist_builder.h"
#include "platform/install_lock.h"
#include "support/files.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace uninstall {
namespace {

namespace fs = std::filesystem;

// An install root whose installed manifest lists `files`, all on disk.
class Installed : public ::testing::Test {
 protected:
  void Install(const std::vector<fixtures::DistFile>& files) {
    std::string manifest = fixtures::Publish(server_.path().string(), "1.0.0", files, "");
    // Creating staging also creates launcher-data, which copy_file needs as an existing target
    // folder.
    fs::create_directories(root_.path() / "launcher-data/staging");
    fs::copy_file(server_.path() / manifest, root_.path() / "launcher-data/manifest.json");
    // Puts a file in a nested folder, so removing launcher-data has to be recursive to succeed.
    support::WriteFile(root_ / "launcher-data/staging/0a1b", "chunk");
    for (const auto& f : files) {
      fs::create_directories(fs::path(root_ / ("game/" + f.path)).parent_path());
      support::WriteFile(root_ / ("game/" + f.path), f.content);
    }
  }
  bool Has(const std::string& rel) { return fs::exists(root_.path() / rel); }
  support::TempDir server_;
  support::TempDir root_;
};

TEST_F(Installed, RemovesWhatTheManifestNamesAndKeepsWhatThePlayerAdded) {
  Install({{"bin/vantorra", "exe"},
           {"data/maps/harbor.map", "map"},
           {"data/world.pak", "pak"},
           {"readme.txt", "hi"}});
  support::WriteFile(root_ / "game/data/my-notes.txt", "mine");
  support::WriteFile(root_ / "game/data/world.pak.shnew", "half an update");
  support::WriteFile(root_ / "game/readme.txt.part", "half a file");
  fs::remove(root_.path() / "game/bin/vantorra");  // already gone: no error
  support::WriteFile(root_ / "player.txt", "beside the launcher");

  auto removed = RemoveGameFiles(base::RealFS(), root_.path().string());
  ASSERT_TRUE(removed) << removed.error().message();
  // Four files are listed and one was deleted above, leaving harbor.map, world.pak and readme.txt.
  // The .shnew and .part files go too but aren't counted.
  EXPECT_EQ(removed->files, 3);
  EXPECT_EQ(removed->kept, "");
  // bin and data/maps emptied; data keeps the player's file, so game stays.
  EXPECT_EQ(removed->folders, 2);
  // game/bin must go even though its one listed file was missing before the call.
  for (const char* gone :
       {"game/bin", "game/data/maps", "game/data/world.pak", "game/data/world.pak.shnew",
        "game/readme.txt", "game/readme.txt.part"}) {
    EXPECT_FALSE(Has(gone)) << gone;
  }
  EXPECT_EQ(support::ReadFile(root_ / "game/data/my-notes.txt"), "mine");
  EXPECT_TRUE(Has("player.txt"));

  ASSERT_TRUE(RemoveLauncherData(base::RealFS(), root_.path().string()));
  EXPECT_FALSE(Has("launcher-data"));
}

TEST_F(Installed, AGameFolderOfOnlyListedFilesGoesWhole) {
  Install({{"a/b/c.txt", "c"}, {"d.txt", "d"}});
  auto removed = RemoveGameFiles(base::RealFS(), root_.path().string());
  ASSERT_TRUE(removed) << removed.error().message();
  EXPECT_EQ(removed->files, 2);
  // Deepest first: a/b, then a, then game itself.
  EXPECT_EQ(removed->folders, 3);
  EXPECT_FALSE(Has("game"));
}

TEST_F(Installed, WithoutAReadableManifestTheGameFilesStay) {
  // The null entry stands for no manifest at all, the other for JSON cut off midway. The cast
  // gives both entries one type, which the braced list needs.
  for (const char* text : {static_cast<const char*>(nullptr), "{\"format\": 1, \"files\": ["}) {
    fs::create_directories(root_.path() / "launcher-data");
    fs::create_directories(root_.path() / "game");
    support::WriteFile(root_ / "game/world.pak", "pak");
    fs::remove(root_.path() / "launcher-data/manifest.json");
    if (text) support::WriteFile(root_ / "launcher-data/manifest.json", text);
    auto removed = RemoveGameFiles(base::RealFS(), root_.path().string());
    ASSERT_TRUE(removed) << removed.error().message();
    // An unusable manifest counts as success with a reason in `kept`, not as an error.
    EXPECT_NE(removed->kept, "") << (text ? text : "no manifest");
    EXPECT_EQ(removed->files, 0);
    EXPECT_TRUE(Has("game/world.pak"));
  }
}

TEST_F(Installed, TheHelperRefusesWhileALauncherHoldsTheInstall) {
  Install({{"readme.txt", "hi"}});
  {
    // The lock lives until the inner block closes; the second run below depends on that release.
    auto lock = platform::TryLockInstall(root_ / "launcher-data/launcher.lock");
    ASSERT_TRUE(lock && *lock);
    auto o = support::RunProcess({UNINSTALL_FILES_BINARY, root_.path().string()});
    EXPECT_EQ(o.status, 4) << o.output << o.errors;
    // One line, whatever the system ends lines with.
    EXPECT_EQ(o.errors.substr(0, o.errors.find_first_of("\r\n")),
              "Close the Vantorra launcher first");
    EXPECT_TRUE(o.errors.ends_with("\n")) << o.errors;
    // The refusal has to come before anything is removed.
    EXPECT_TRUE(Has("game/readme.txt"));
    EXPECT_TRUE(Has("launcher-data/manifest.json"));
  }
  auto o = support::RunProcess({UNINSTALL_FILES_BINARY, root_.path().string()});
  EXPECT_EQ(o.status, 0) << o.output << o.errors;
  EXPECT_FALSE(Has("game"));
  EXPECT_FALSE(Has("launcher-data"));
}

}  // namespace
}  // namespace uninstall

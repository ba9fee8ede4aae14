/*
 * Checks the quoting of Exec values, the reading of them back, and the installation against real
 * files. The fixture gives each test its own data home and install folder, so entries from one
 * test can't satisfy another. It also records which icon sizes were asked for, which shows whether
 * an install got as far as the icons.
 */
#include "launcher/desktop_entry.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "support/temp_dir.h"

namespace launcher {
namespace {

TEST(DesktopEntry, ExecQuotesWhatTheFormatReserves) {
  // Two layers of escaping add up here. Quoting puts one backslash before a dollar sign, and the
  // key file's own escape doubles it, so the file holds two; a literal backslash goes from one to
  // two to four. A percent sign is doubled without needing quotes, while a space or an apostrophe
  // needs quotes and no backslash.
  struct Case {
    const char* path;
    const char* exec;  // the Exec value as the file holds it
  } cases[] = {
      {"/opt/vantorra/vantorra-launcher", "/opt/vantorra/vantorra-launcher"},
      {"/home/a b/vantorra-launcher", R"("/home/a b/vantorra-launcher")"},
      {"/g/100%/l", "/g/100%%/l"},
      {R"(/g/$x"y`z/l)", R"("/g/\\$x\\"y\\`z/l")"},
      {R"(/g/back\slash/l)", R"("/g/back\\\\slash/l")"},
      {"/g/it's/l", R"("/g/it's/l")"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DesktopExecArgument(c.path), c.exec) << c.path;
    std::string text = DesktopEntryText(c.path);
    // The line breaks on both sides pin the complete line, so a TryExec key or a trailing argument
    // would not match.
    EXPECT_NE(text.find(std::string("\nExec=") + c.exec + "\n"), std::string::npos) << text;
    // What a menu would run is the path itself.
    EXPECT_EQ(DesktopEntryProgram(text), c.path) << text;
  }
}

TEST(DesktopEntry, ProgramComesFromTheMainGroupOnly) {
  EXPECT_EQ(DesktopEntryProgram("[Desktop Entry]\nName=x\nExec=/a/b --flag %U\n"), "/a/b");
  // Line ends of the Windows kind and blanks around the equals sign must not become part of the
  // program.
  EXPECT_EQ(DesktopEntryProgram("[Desktop Entry]\r\nExec = \"/a b/c\" -x\r\n"), "/a b/c");
  EXPECT_EQ(DesktopEntryProgram("[Desktop Action play]\nExec=/a/b\n"), "");
  // The key has to match whole: Executable starts with Exec and TryExec ends with it, yet neither
  // counts.
  EXPECT_EQ(DesktopEntryProgram("[Desktop Entry]\nExecutable=/a/b\nTryExec=/a/c\n"), "");
  EXPECT_EQ(DesktopEntryProgram("no groups at all"), "");
}

class DesktopEntryInstall : public ::testing::Test {
 protected:
  std::string Entry(std::string_view name) {
    return base::JoinPath(base::JoinPath(home_.path().string(), "applications"), name);
  }
  base::Result<std::string> Install(const std::string& exe) {
    return InstallDesktopEntry(base::RealFS(), home_.path().string(), exe, icons_);
  }
  // Stays empty when an install stops before it reaches the icons.
  std::vector<int> iconsAsked_;
  // The span points into png_, a member, so the bytes outlive each Install call of the test.
  IconSource icons_ = [this](int size) {
    iconsAsked_.push_back(size);
    return std::span<const uint8_t>(png_);
  };
  std::vector<uint8_t> png_ = {0x89, 'P', 'N', 'G'};
  support::TempDir home_;
  support::TempDir install_;
};

TEST_F(DesktopEntryInstall, WritesTheEntryAndEveryIconOnce) {
  // No file is created at this path: writing an entry for a launcher doesn't depend on the
  // launcher being there.
  std::string exe = install_ / "vantorra-launcher";
  auto entry = Install(exe);
  ASSERT_TRUE(entry) << entry.error().message();
  EXPECT_EQ(*entry, Entry("vantorra-launcher.desktop"));
  auto text = base::RealFS().ReadFile(*entry);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, DesktopEntryText(exe));
  EXPECT_NE(text->find("\nStartupWMClass=VantorraLauncher\n"), std::string::npos);
  EXPECT_NE(text->find("\nIcon=vantorra-launcher\n"), std::string::npos);
  for (int size : kDesktopIconSizes) {
    auto icon =
        base::RealFS().ReadFile(home_ / ("icons/hicolor/" + std::to_string(size) + "x" +
                                         std::to_string(size) + "/apps/vantorra-launcher.png"));
    ASSERT_TRUE(icon) << size;
    // The hex escape ends at P, which is no hex digit, so these are the four bytes of png_.
    EXPECT_EQ(*icon, "\x89PNG");
  }

  // An entry that runs this launcher, under any name, is enough.
  ASSERT_TRUE(base::RealFS().Rename(*entry, Entry("mine.desktop")));
  auto again = Install(exe);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, "");
  // The renamed entry was recognized by its program, so nothing came back under the default name.
  EXPECT_FALSE(base::RealFS().Stat(*entry));
}

TEST_F(DesktopEntryInstall, AnotherInstallKeepsItsEntryWhileItExists) {
  std::string other = install_ / "other/vantorra-launcher";
  ASSERT_TRUE(base::RealFS().MkdirAll(install_ / "other", 0755));
  // This file has to exist: an entry keeps the default name from others just as long as the
  // program it runs is there.
  ASSERT_TRUE(base::RealFS().WriteFile(other, "", 0755));
  ASSERT_TRUE(Install(other));

  std::string exe = install_ / "vantorra-launcher";
  auto second = Install(exe);
  ASSERT_TRUE(second);
  EXPECT_NE(*second, Entry("vantorra-launcher.desktop"));
  EXPECT_EQ(DesktopEntryProgram(*base::RealFS().ReadFile(*second)), exe);
  EXPECT_EQ(DesktopEntryProgram(*base::RealFS().ReadFile(Entry("vantorra-launcher.desktop"))),
            other);

  // A moved or deleted install's entry is taken over.
  ASSERT_TRUE(base::RealFS().Remove(*second));
  ASSERT_TRUE(base::RealFS().Remove(other));
  // The second entry had to go as well. It runs exe, so with it in place this call would return an
  // empty text instead of taking over the default name.
  auto third = Install(exe);
  ASSERT_TRUE(third);
  EXPECT_EQ(*third, Entry("vantorra-launcher.desktop"));
  EXPECT_EQ(DesktopEntryProgram(*base::RealFS().ReadFile(*third)), exe);
}

TEST_F(DesktopEntryInstall, RefusesWhatTheFormatCantHoldAndReportsWriteErrors) {
  auto bad = Install(install_ / "line\nend");
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().message().find("can't be written in a desktop entry"), std::string::npos);
  // The path is refused before the first icon is asked for.
  EXPECT_TRUE(iconsAsked_.empty());

  // A file where the applications folder should be.
  ASSERT_TRUE(base::RealFS().WriteFile(home_ / "applications", "", 0644));
  auto blocked = Install(install_ / "vantorra-launcher");
  ASSERT_FALSE(blocked);
  EXPECT_NE(blocked.error().message().find("applications"), std::string::npos)
      << blocked.error().message();
}

}  // namespace
}  // namespace launcher

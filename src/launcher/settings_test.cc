/*
 * Writes small launcher.json texts, overlays each onto known defaults and compares the result. The
 * defaults D and main differ from the values the files set, so finding them afterwards shows that
 * a member was left alone.
 */
#include "launcher/settings.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace launcher {
namespace {

TEST(Settings, FileOverlaysDefaults) {
  // With CDN given twice in different letter case, the later value b wins. An empty text is a
  // value and replaces D, while a number or null doesn't. The object that lacks its closing brace
  // changes nothing, although both its members were complete, and a CDN nested in another member
  // isn't picked up.
  struct Case {
    const char* text;  // null: no file
    std::string cdn, channel;
    bool desktopEntry = true;
  } cases[] = {
      {nullptr, "D", "main"},
      {R"({"cdn":"https://x.example","CHANNEL":"beta"})", "https://x.example", "beta"},
      {R"({"CDN":"a","cdn":"b"})", "b", "main"},
      {R"({"CDN":""})", "", "main"},
      {R"({"CDN":5,"Channel":"beta"})", "D", "beta"},
      {R"({"CDN":null,"Channel":"beta"})", "D", "beta"},
      {R"({"CDN":"a","Channel":"beta")", "D", "main"},
      {R"(["x"])", "D", "main"},
      {"not json", "D", "main"},
      {R"({"extra":{"CDN":"no"},"Channel":"c"})", "D", "c"},
      {R"({"desktopentry":false})", "D", "main", false},
      {R"({"DesktopEntry":"false","Channel":"c"})", "D", "c", true},
  };
  for (const auto& c : cases) {
    // A new folder per case, so the case without a text really finds no file.
    support::TempDir dir;
    std::string path = dir / "launcher.json";
    if (c.text) {
      ASSERT_TRUE(base::RealFS().WriteFile(path, c.text, 0644));
    }
    Settings s{"D", "main"};
    OverlaySettingsFile(base::RealFS(), path, s);
    EXPECT_EQ(s.CDN, c.cdn) << (c.text ? c.text : "none");
    EXPECT_EQ(s.Channel, c.channel) << (c.text ? c.text : "none");
    EXPECT_EQ(s.DesktopEntry, c.desktopEntry) << (c.text ? c.text : "none");
  }
}

TEST(Settings, MaxDownloadRate) {
  // 512K comes to 512 * 1024 = 524288 and 5M to 5 * 1048576 = 5242880, while the bare 5000000 is
  // taken as it stands. The rates that can't be used expect 0, the default left in place.
  struct Case {
    const char* text;
    int64_t rate;
  } cases[] = {
      {R"({})", 0},
      {R"({"MaxDownloadRate":5000000})", 5'000'000},
      {R"({"maxdownloadrate":"512K"})", 512 * 1024},
      {R"({"MaxDownloadRate":"5M"})", 5 << 20},
      {R"({"MaxDownloadRate":"0"})", 0},
      {R"({"MaxDownloadRate":"fast"})", 0},
      {R"({"MaxDownloadRate":-5})", 0},
      {R"({"MaxDownloadRate":true,"CDN":"x"})", 0},
  };
  for (const auto& c : cases) {
    support::TempDir dir;
    std::string path = dir / "launcher.json";
    ASSERT_TRUE(base::RealFS().WriteFile(path, c.text, 0644));
    Settings s{"D", "main"};
    OverlaySettingsFile(base::RealFS(), path, s);
    EXPECT_EQ(s.MaxDownloadRate, c.rate) << c.text;
  }
}

}  // namespace
}  // namespace launcher

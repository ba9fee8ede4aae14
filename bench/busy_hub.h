// The release feed and the busy hub view the window benchmarks draw.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "gui/window.h"
#include "hub/changelog.h"
#include "hub/hub.h"

namespace bench {

// About 0.5 KiB of notes a release: headings, nested bullets, a numbered
// list and bold runs.
inline std::string notesOf(int i) {
  return "## Highlights\n"
         "- **New area:** the flooded district with " +
         std::to_string(i % 9 + 3) +
         " new encounters and a rebuilt soundtrack\n"
         "  - Shader cache is kept between versions, so the first start after an update is "
         "quicker\n"
         "- Faster loading on hard disks\n"
         "\n### Fixes\n"
         "1. Fixed a crash when switching windows during cut-scenes\n"
         "2. Fixed **controller** input being lost after the machine wakes from sleep\n"
         "\nSeveral balance changes to mid-game weapons. Thanks to everyone who reported issues.\n";
}

// n releases, newest first; the first `newOnes` are new since the installed one.
inline hub::Changelog feed(int n, int newOnes) {
  auto list = std::make_shared<std::vector<hub::ChangeEntry>>();
  for (int i = 0; i < n; ++i) {
    list->push_back({"1." + std::to_string(n - i) + ".0", "2024-03-" + std::to_string(i % 28 + 1),
                     notesOf(i), i < newOnes, i == newOnes});
  }
  return list;
}

// A busy update with 50 releases, scrolled halfway, painted so that fonts,
// glyphs, header and layout are ready.
inline void showBusyUpdate(gui::winUI& ui) {
  hub::HubView v;
  v.Installed = "1.45.0";
  v.Status = "Downloading version 1.50.0...";
  v.Busy = true;
  v.Changelog = feed(50, 5);
  ui.Show(v);
  ui.Progress(37, 100);
  ui.Detail("412.0 MiB of 1.1 GiB  \u00b7  38.2 MiB/s");
  ui.Handle(gui::Event{gui::Event::Kind::kPaint});
  ui.scrollTo(ui.maxScroll() / 2);
  ui.Handle(gui::Event{gui::Event::Kind::kPaint});
}

}  // namespace bench

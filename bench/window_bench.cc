// The hub window with its real text: whole frames at 96 and 288 DPI drawn
// with the FreeType renderer from the embedded fonts and the embedded header
// art, the release-notes layout measured with those fonts, and single
// measurements. No display is needed: the window host is a stand-in.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "busy_hub.h"
#include "gui/fake_host.h"
#include "gui/notes.h"
#include "gui/window.h"
#include "platform/sdl/png.h"
#include "platform/sdl/text_renderer.h"

namespace {

using bench::feed;
using gui::Event;

// A busy window at `dpi` with 50 releases, scrolled halfway, painted once
// so that fonts, glyphs, header and layout are ready.
struct Rig {
  gui::FakeHost host;
  platform::sdl::FtTextRenderer text{platform::sdl::EmbeddedFonts()};
  std::unique_ptr<gui::winUI> ui;

  explicit Rig(int dpi) {
    host.dpi = dpi;
    host.clientH = gui::px(600, dpi);
    ui = std::make_unique<gui::winUI>(host, text, "Launcher 1.2.0  \u00b7  main channel",
                                      platform::sdl::EmbeddedHeader);
    bench::showBusyUpdate(*ui);
  }
  void paint() { ui->Handle(Event{Event::Kind::kPaint}); }
};

void BM_FrameWithText(benchmark::State& state) {
  Rig rig(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    rig.paint();
    benchmark::DoNotOptimize(rig.ui->back.bytes());
  }
  state.counters["pixels"] = static_cast<double>(rig.ui->back.bw()) * rig.ui->back.bh();
}
BENCHMARK(BM_FrameWithText)->Arg(96)->Arg(288)->Unit(benchmark::kMillisecond);

// The first frame at a DPI: fonts made, every glyph rasterised, header art
// decoded and scaled, notes laid out.
void BM_FirstFrame(benchmark::State& state) {
  for (auto _ : state) {
    Rig rig(static_cast<int>(state.range(0)));
    benchmark::DoNotOptimize(rig.ui->back.bytes());
  }
}
BENCHMARK(BM_FirstFrame)->Arg(96)->Arg(288)->Unit(benchmark::kMillisecond);

void BM_LayoutChangelogWithText(benchmark::State& state) {
  platform::sdl::FtTextRenderer text(platform::sdl::EmbeddedFonts());
  const hub::Changelog entries = feed(static_cast<int>(state.range(0)), 10);
  gui::layoutChangelog(text, 96, *entries, "", 474);  // glyphs cached, as after the first frame
  for (auto _ : state) {
    gui::ChangelogLayout lay = gui::layoutChangelog(text, 96, *entries, "", 474);
    benchmark::DoNotOptimize(lay);
  }
}
BENCHMARK(BM_LayoutChangelogWithText)->Arg(200)->Unit(benchmark::kMillisecond);

void BM_TextWidth(benchmark::State& state) {
  platform::sdl::FtTextRenderer text(platform::sdl::EmbeddedFonts());
  const std::string word = "encounters ";
  text.TextWidth("body", word);
  for (auto _ : state) benchmark::DoNotOptimize(text.TextWidth("body", word));
}
BENCHMARK(BM_TextWidth);

}  // namespace

BENCHMARK_MAIN();

// The hub window without text costs: whole frames at 96 and 288 DPI, the
// release-notes layout, and frames after scrolling and hovering, which must
// replay the notes without laying them out again. Text is measured as 7
// pixels a byte and not drawn; the real renderer's costs are measured with
// the platform layer.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "busy_hub.h"
#include "gui/fake_host.h"
#include "gui/notes.h"
#include "gui/window.h"

namespace {

using bench::feed;
using gui::Event;

std::optional<gui::Image> headerArt(int scale) {
  const int32_t w = 560 * scale / 100, h = 150 * scale / 100;
  gui::Image img{w, h, std::vector<uint8_t>(static_cast<size_t>(w) * h * 4)};
  for (size_t i = 0; i < img.rgba.size(); i += 4) {
    img.rgba[i] = static_cast<uint8_t>(i / 4 % 251);
    img.rgba[i + 1] = 90;
    img.rgba[i + 2] = 140;
    img.rgba[i + 3] = 255;
  }
  return img;
}

// A window at `dpi` showing a busy update with 50 releases, scrolled halfway.
struct Rig {
  gui::FakeHost host;
  gui::FakeRenderer tr;
  std::unique_ptr<gui::winUI> ui;

  explicit Rig(int dpi) {
    host.dpi = dpi;
    host.clientH = gui::px(600, dpi);
    tr.record = false;
    ui =
        std::make_unique<gui::winUI>(host, tr, "Launcher 1.2.0  \u00b7  stable channel", headerArt);
    bench::showBusyUpdate(*ui);
  }
  void paint() { ui->Handle(Event{Event::Kind::kPaint}); }
};

void BM_FullFrame(benchmark::State& state) {
  Rig rig(static_cast<int>(state.range(0)));
  const int64_t measured = rig.tr.widthCalls;
  for (auto _ : state) {
    rig.paint();
    benchmark::DoNotOptimize(rig.ui->back.bytes());
  }
  state.counters["pixels"] = static_cast<double>(rig.ui->back.bw()) * rig.ui->back.bh();
  state.counters["measures"] = static_cast<double>(rig.tr.widthCalls - measured);
}
BENCHMARK(BM_FullFrame)->Arg(96)->Arg(288)->Unit(benchmark::kMillisecond);

void BM_LayoutChangelog(benchmark::State& state) {
  gui::FakeRenderer tr;
  const hub::Changelog entries = feed(static_cast<int>(state.range(0)), 10);
  size_t ops = 0;
  int32_t height = 0;
  for (auto _ : state) {
    gui::ChangelogLayout lay = gui::layoutChangelog(tr, 96, *entries, "", 474);
    ops = lay.ops.size();
    height = lay.contentH;
    benchmark::DoNotOptimize(lay);
  }
  state.counters["ops"] = static_cast<double>(ops);
  state.counters["contentH"] = height;
  state.counters["measures_per_layout"] =
      static_cast<double>(tr.widthCalls) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_LayoutChangelog)->Arg(200)->Unit(benchmark::kMillisecond);

// One wheel notch and the frame that follows, down then back up.
void BM_ScrollFrame(benchmark::State& state) {
  Rig rig(static_cast<int>(state.range(0)));
  const int64_t measured = rig.tr.widthCalls;
  int64_t frames = 0;
  for (auto _ : state) {
    rig.ui->Handle(Event{Event::Kind::kWheel, 300, 400, frames++ % 8 < 4 ? -120 : 120});
    rig.paint();
  }
  state.counters["measures"] = static_cast<double>(rig.tr.widthCalls - measured);
}
BENCHMARK(BM_ScrollFrame)->Arg(96)->Arg(288)->Unit(benchmark::kMillisecond);

// The mouse onto the thumb and off it again, a frame after each move.
void BM_HoverFrame(benchmark::State& state) {
  Rig rig(static_cast<int>(state.range(0)));
  const int64_t measured = rig.tr.widthCalls;
  const gui::Rect thumb = rig.ui->thumb;
  int64_t frames = 0;
  for (auto _ : state) {
    const bool on = frames++ % 2 == 0;
    rig.ui->Handle(Event{Event::Kind::kMouseMove, on ? thumb.l + 1 : 10, on ? thumb.t + 1 : 10});
    rig.paint();
  }
  state.counters["measures"] = static_cast<double>(rig.tr.widthCalls - measured);
}
BENCHMARK(BM_HoverFrame)->Arg(96)->Arg(288)->Unit(benchmark::kMillisecond);

// For contrast: notes that change before every frame are laid out again.
void BM_FrameWithNewNotes(benchmark::State& state) {
  Rig rig(static_cast<int>(state.range(0)));
  const int64_t measured = rig.tr.widthCalls;
  const hub::Changelog lists[] = {feed(50, 5), feed(50, 6)};
  hub::HubView v = rig.ui->snapshot().view;
  int64_t frames = 0;
  for (auto _ : state) {
    v.Changelog = lists[frames++ % 2];
    rig.ui->Show(v);
    rig.paint();
  }
  state.counters["measures"] =
      static_cast<double>(rig.tr.widthCalls - measured) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_FrameWithNewNotes)->Arg(96)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

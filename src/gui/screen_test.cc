// The painted hub screen, checked through the renderer's draw calls, the
// window's layout fields and the back buffer's pixels.
#include <gtest/gtest.h>

#include <memory>

#include "gui/fake_host.h"
#include "gui/status_lines.h"
#include "gui/window.h"

namespace gui {
namespace {

// Part of the expected flags wherever a test below checks a text's flags, in keeping with the
// window drawing '&' literally.
constexpr unsigned kNoPrefix = 0x800;

hub::Changelog notes(int count, int newOnes = 0) {
  auto list = std::make_shared<std::vector<hub::ChangeEntry>>();
  for (int i = 0; i < count; ++i) {
    list->push_back({"2." + std::to_string(count - i) + ".0", "2024-01-01", "- one\n- two",
                     i < newOnes, false});
  }
  return list;
}

// An empty `label` leaves only Play on the screen. The default notes are built anew for each call.
hub::HubView idle(std::string installed = "1.4.0", std::string label = "Update",
                  hub::Changelog cl = notes(10)) {
  hub::HubView v;
  v.Installed = std::move(installed);
  v.Status = "Update available";
  v.Tone = hub::ToneAvailable;
  v.UpdateLabel = std::move(label);
  v.CanPlay = true;
  v.Changelog = std::move(cl);
  return v;
}

// CanPlay and the "Update" label stay set from idle(), so a missing Update button or a greyed Play
// is the effect of Busy alone.
hub::HubView busy() {
  hub::HubView v = idle();
  v.Busy = true;
  v.Status = "Downloading version 1.5.0...";
  v.Tone = hub::ToneNeutral;
  return v;
}

// `ui` is declared after the host and renderer it refers to, so it is destroyed before them.
struct Screen : ::testing::Test {
  FakeHost host;
  FakeRenderer tr;
  std::unique_ptr<winUI> ui;

  // The host's values are set first because the window's constructor makes fonts and header art
  // for the host's DPI. A second call replaces the window but keeps the host and renderer with
  // whatever they have counted so far.
  void open(int dpi = 96, int32_t clientH = 600, HeaderSource header = {}) {
    host.dpi = dpi;
    host.clientH = clientH;
    ui = std::make_unique<winUI>(host, tr, "Launcher 1.2.0  \u00b7  stable channel",
                                 std::move(header));
  }
  // Clearing first means a lookup can't find a text left over from an earlier paint.
  void paint() {
    tr.drawn.clear();
    ui->Handle(Event{Event::Kind::kPaint});
  }
  void show(hub::HubView v) {
    ui->Show(std::move(v));
    paint();
  }
  // 0xRRGGBB of a pixel of the back buffer.
  uint32_t pixel(int x, int y) const {
    // Four bytes a pixel, blue first, rows without padding: in a buffer 560 wide, (200, 259)
    // starts at byte (259 × 560 + 200) × 4 = 580960.
    const uint8_t* p = ui->back.bytes() + (static_cast<size_t>(y) * ui->back.bw() + x) * 4;
    return uint32_t{p[2]} << 16 | uint32_t{p[1]} << 8 | p[0];
  }
  // A missing text fails the test without ending it, and the static blank record gives the caller
  // something to refer to. Use the result before the next paint(), which clears the list.
  const FakeRenderer::Drawn& drawn(std::string_view text) {
    const FakeRenderer::Drawn* d = tr.find(text);
    if (!d) ADD_FAILURE() << "not drawn: " << text;
    static const FakeRenderer::Drawn none;
    return d ? *d : none;
  }
};

TEST_F(Screen, LayoutAt96Dpi) {
  open(96);
  show(idle());
  // The frame (36, 260, 524, 550) less its one-pixel ring. Right and bottom edges are exclusive,
  // so the ring's last column is 523 and its last row 549.
  EXPECT_EQ(ui->panel, (Rect{37, 261, 523, 549}));
  // The panel is 523 - 37 = 486 wide; the notes get 12 less, which keeps them clear of the track.
  EXPECT_EQ(ui->opsW, 474);
  EXPECT_EQ(ui->track, (Rect{514, 267, 519, 543}));
  // The frame's ring is one pixel wide, inside is the well colour.
  EXPECT_EQ(pixel(200, 259), 0x1F2121u);
  EXPECT_EQ(pixel(200, 260), 0x3A3D3Cu);
  EXPECT_EQ(pixel(36, 400), 0x3A3D3Cu);
  EXPECT_EQ(pixel(523, 400), 0x3A3D3Cu);
  EXPECT_EQ(pixel(300, 549), 0x3A3D3Cu);
  // Footer rule: one row at 564 from 36 to 523.
  EXPECT_EQ(pixel(36, 564), 0x2F3231u);
  EXPECT_EQ(pixel(523, 564), 0x2F3231u);
  // The pixels just past both ends of the rule, and the rows directly above and below it.
  for (auto [x, y] : {std::pair{35, 564}, {524, 564}, {100, 563}, {100, 565}})
    EXPECT_EQ(pixel(x, y), 0x1F2121u);
  const auto& footer = drawn("Launcher 1.2.0  \u00b7  stable channel");
  EXPECT_EQ(footer.r, (Rect{36, 570, 524, 594}));
  EXPECT_EQ(footer.flags, 0x24 | kNoPrefix);
  const auto& maker = drawn(kMakerAddress);
  // Both footer texts get the same full-width rectangle; only the flags put this one at the right
  // end.
  EXPECT_EQ(maker.r, (Rect{36, 570, 524, 594}));
  EXPECT_EQ(maker.flags, 0x26 | kNoPrefix);
  // Show only asks for a repaint, so the one present comes from the paint event.
  EXPECT_EQ(host.presents, 1);
}

TEST_F(Screen, StrokesAreTwoPixelsAt144Dpi) {
  open(144, 900);
  show(idle());
  // Frame (54, 390, 786, 825) inset by 2.
  EXPECT_EQ(ui->panel, (Rect{56, 392, 784, 823}));
  // Panel width 784 - 56, less 12 × 1.5.
  EXPECT_EQ(ui->opsW, 728 - 18);
  EXPECT_EQ(pixel(55, 600), 0x3A3D3Cu);
  EXPECT_EQ(pixel(56, 600), 0x151616u);
  EXPECT_EQ(pixel(100, 846), 0x2F3231u);
  EXPECT_EQ(pixel(100, 847), 0x2F3231u);
  EXPECT_EQ(pixel(100, 848), 0x1F2121u);
  EXPECT_EQ(drawn("Play").r, (Rect{786 - 177, 252, 786, 309}));
}

TEST_F(Screen, BusyMovesTheNotesDownAndOffersOnlyADisabledPlay) {
  open(96);
  show(busy());
  EXPECT_EQ(ui->panel.t, 299);
  // Must hold before buttons[0] is read.
  ASSERT_EQ(ui->buttons.size(), 1u);
  EXPECT_FALSE(ui->buttons[0].enabled);
  EXPECT_EQ(drawn("Play").rgb, 0x8A8C87u);
  // The middle of Play, which spans (406, 168, 524, 206) at 96 DPI.
  EXPECT_EQ(pixel(465, 187), 0x3A3D3Cu);
  EXPECT_EQ(drawn("WHAT'S NEW").r, (Rect{36, 274, 524, 292}));
}

TEST_F(Screen, VersionTextStopsBeforeTheButtons) {
  struct Case {
    std::string label;
    int32_t right;
  };
  // The text ends 12 pixels before the leftmost button: Update starts at 264, and without it Play
  // starts at 406.
  for (const Case& c : {Case{"Update", 252}, Case{"", 394}}) {
    open(96);
    show(idle("1.4.0", c.label));
    const auto& v = drawn("1.4.0");
    EXPECT_EQ(v.r, (Rect{36, 180, c.right, 208})) << c.label;
    EXPECT_EQ(v.role, "ver");
    EXPECT_EQ(v.flags, 0x8024 | kNoPrefix);
  }
  show(idle(""));
  EXPECT_EQ(drawn("Not installed yet").rgb, 0xF4F0E8u);
}

TEST_F(Screen, ProgressBarPercentageAndDetail) {
  struct Case {
    int64_t done, total;  // total 0 with done -1: unknown progress
    const char* pct;      // null: no percentage
    bool filledAtStart, filledAtEnd;
  };
  const Case cases[] = {
      {0, 100, "0%", false, false},
      {4, 1000, "0%", true, false},  // a dot as wide as the bar is high
      {1, 1, "100%", true, true},
      {-1, 0, nullptr, false, false},
  };
  for (const Case& c : cases) {
    open(96);
    ui->Show(busy());
    ui->Detail("chunk 1a2b3c4d5e6f");
    // Unknown progress is the state of a new window, so that case sends nothing; its -1 and 0 are
    // never passed on.
    if (c.pct) ui->Progress(c.done, c.total);
    paint();
    // The detail gives up 48 pixels on the right when a percentage shares its row.
    const Rect detail{36, 252, c.pct ? 476 : 524, 270};
    EXPECT_EQ(drawn("chunk 1a2b3c4d5e6f").r, detail);
    EXPECT_EQ(drawn("chunk 1a2b3c4d5e6f").role, "mono");
    if (c.pct) {
      EXPECT_EQ(drawn(c.pct).r, (Rect{36, 252, 524, 270}));
      EXPECT_EQ(drawn(c.pct).rgb, 0xE9AC58u);
    } else {
      for (const auto& d : tr.drawn) EXPECT_EQ(d.text.find('%'), std::string::npos) << d.text;
    }
    // Bar (36, 242, 524, 250); the fill's row 246 has the gradient's middle colour.
    const uint32_t fill = 0xEEB86B, well = 0x151616;
    // Unknown progress gets no pixel check, as its sweep runs on a timer.
    if (c.total > 0) {
      EXPECT_EQ(pixel(40, 246), c.filledAtStart ? fill : well) << c.pct;
      // For 4 of 1000 the fill would be about 2 of 488 pixels; widened to the bar's height of 8 it
      // covers 36 to 43, so 40 is filled and 46 is not.
      EXPECT_EQ(pixel(46, 246), c.filledAtEnd ? fill : well) << c.pct;
      EXPECT_EQ(pixel(515, 246), c.filledAtEnd ? fill : well) << c.pct;
    }
  }
}

TEST_F(Screen, ScrollBarThumbFollowsTheOffset) {
  open(96);
  show(idle());
  ASSERT_GT(ui->contentH, 288);
  // A known content height, to check the arithmetic: 288 × 276 ÷ 576.
  ui->contentH = 576;
  // Halfway, as the largest offset is 576 - 288 = 288. The thumb is 138 long, leaving 138 of the
  // track free, so it starts at 267 + 69 = 336. The changed height survives the paint because
  // unchanged notes aren't laid out again.
  ui->scroll = 144;
  paint();
  EXPECT_EQ(ui->thumb, (Rect{514, 336, 519, 474}));
  EXPECT_EQ(pixel(516, 400), 0x3A3D3Cu);
  ui->contentH = 100000;
  paint();
  // In proportion the thumb would be under one pixel long; 28 is the least it shrinks to.
  EXPECT_EQ(ui->thumb.b - ui->thumb.t, 28);
}

TEST_F(Screen, NotesThatFitHaveNoScrollBar) {
  open(96);
  show(idle("1.4.0", "Update", notes(1)));
  EXPECT_EQ(ui->thumb, Rect{});
  EXPECT_EQ(ui->track, Rect{});
  // This point would lie on the track if there were one.
  ui->Handle(Event{Event::Kind::kMouseDown, 518, 300});
  ui->Handle(Event{Event::Kind::kWheel, 518, 300, -120});
  EXPECT_EQ(ui->scroll, 0);
  EXPECT_EQ(ui->pressed, -1);
}

TEST_F(Screen, NewReleaseCount) {
  struct Case {
    int newOnes;
    const char* want;
  };
  for (const Case& c : {Case{1, "1 new release since 1.4.0"}, Case{3, "3 new releases since 1.4.0"},
                        Case{0, nullptr}}) {
    open(96);
    // The count comes from the entries' New flags, not from comparing versions: all five notes are
    // 2.x, yet one, three or none are counted.
    show(idle("1.4.0", "Update", notes(5, c.newOnes)));
    EXPECT_EQ(drawn("WHAT'S NEW").r, (Rect{36, 236, 524, 254}));
    if (c.want) {
      const auto& d = drawn(c.want);
      EXPECT_EQ(d.r, (Rect{36, 236, 524, 254}));
      EXPECT_EQ(d.rgb, 0xE9AC58u);
      EXPECT_EQ(d.role, "small");
    } else {
      for (const auto& d : tr.drawn) EXPECT_EQ(d.text.find("since"), std::string::npos);
    }
  }
}

TEST_F(Screen, StatusAndButtonColoursFollowTheTone) {
  struct Case {
    hub::Tone tone;
    uint32_t status, secondRing, secondLabel;
  };
  const Case cases[] = {
      {hub::ToneNeutral, 0xB0B1AB, 0x575A58, 0xF4F0E8},
      {hub::ToneAvailable, 0xF3C37D, 0xE9AC58, 0xF3C37D},
      {hub::ToneOK, 0xB0B1AB, 0x575A58, 0xF4F0E8},
      {hub::ToneError, 0xDCB36C, 0x575A58, 0xF4F0E8},
  };
  for (const Case& c : cases) {
    open(96);
    hub::HubView v = idle();
    v.Tone = c.tone;
    show(v);
    EXPECT_EQ(drawn("Update available").rgb, c.status) << c.tone;
    EXPECT_EQ(drawn("Update available").r, (Rect{36, 210, 524, 230}));
    EXPECT_EQ(drawn("Update").rgb, c.secondLabel) << c.tone;
    EXPECT_EQ(drawn("Update").r, (Rect{264, 168, 396, 206}));
    // The leftmost column of the Update button at mid-height, where its ring runs.
    EXPECT_EQ(pixel(264, 187), c.secondRing) << c.tone;
    EXPECT_EQ(pixel(330, 187), 0x3A3D3Cu);
    EXPECT_EQ(drawn("Play").rgb, 0x252727u);
    EXPECT_EQ(pixel(465, 187), 0xE9AC58u);
  }
}

TEST_F(Screen, ButtonFacesShowHoverAndPress) {
  open(96);
  show(idle());
  // Input is matched against the buttons of the last paint, so the screen must have been painted
  // before the mouse moves.
  ui->Handle(Event{Event::Kind::kMouseMove, 465, 187});
  paint();
  EXPECT_EQ(pixel(465, 187), 0xF3C37Du);
  ui->Handle(Event{Event::Kind::kMouseDown, 465, 187});
  paint();
  EXPECT_EQ(pixel(465, 187), 0xD8964Au);
  // No button release is sent: leaving the window is enough to bring Play back to its plain face.
  ui->Handle(Event{Event::Kind::kMouseLeave});
  ui->Handle(Event{Event::Kind::kMouseMove, 330, 187});
  paint();
  EXPECT_EQ(pixel(330, 187), 0x444746u);
  EXPECT_EQ(pixel(465, 187), 0xE9AC58u);
  ui->Handle(Event{Event::Kind::kMouseDown, 330, 187});
  paint();
  EXPECT_EQ(pixel(330, 187), 0x4E5150u);
}

TEST_F(Screen, HeaderArtIsCopiedAboveTheInfo) {
  // Art sized by a scale in percent: 150 gives 840 × 225.
  const HeaderSource red = [](int scale) -> std::optional<Image> {
    const int32_t w = 560 * scale / 100, h = 150 * scale / 100;
    Image img{w, h, std::vector<uint8_t>(static_cast<size_t>(w * h * 4), 0)};
    for (size_t i = 0; i < img.rgba.size(); i += 4) {
      img.rgba[i] = 200;
      img.rgba[i + 3] = 255;
    }
    return img;
  };
  open(110, 688, red);
  show(idle());
  EXPECT_EQ(ui->back.bw(), 642);
  EXPECT_EQ(pixel(0, 0), 0xC80000u);
  // At 110 DPI the header's 150 rows become 171.875, rounded to 172, so row 171 is its last.
  EXPECT_EQ(pixel(641, 171), 0xC80000u);
  EXPECT_EQ(pixel(641, 172), 0x1F2121u);
}

TEST_F(Screen, ReplaysTheNotesWithoutLayingOutAgain) {
  open(96);
  show(idle("1.4.0", "Update", notes(30)));
  const int64_t measured = tr.widthCalls;
  ASSERT_GT(measured, 0);
  // Hover, scroll, progress and equal notes in a new list: no measuring.
  ui->Handle(Event{Event::Kind::kMouseMove, 465, 187});
  ui->Handle(Event{Event::Kind::kWheel, 300, 400, -360});
  paint();
  const int32_t scrolled = ui->scroll;
  // Three wheel notches of 120, each moving the notes 48 pixels.
  EXPECT_EQ(scrolled, 144);
  ui->Show(idle("1.4.0", "Update", notes(30)));
  ui->Progress(1, 2);
  paint();
  // The status isn't measured again either; its broken lines are kept while its text, busy flag
  // and DPI stay the same.
  EXPECT_EQ(tr.widthCalls, measured);
  EXPECT_EQ(ui->scroll, scrolled);
  // Only the visible notes are drawn, all clipped to the panel.
  int notesDrawn = 0;
  for (const auto& d : tr.drawn) {
    if (!d.clip) continue;
    ++notesDrawn;
    EXPECT_EQ(*d.clip, ui->panel);
    EXPECT_LT(d.r.t, ui->panel.b);
    EXPECT_GT(d.r.b, ui->panel.t);
  }
  EXPECT_GT(notesDrawn, 0);
  EXPECT_LT(static_cast<size_t>(notesDrawn), ui->ops.size() / 2);

  // A DPI change lays out again and keeps the offset.
  ui->Handle(Event{Event::Kind::kDpiChanged, 0, 0, 0, 144});
  host.clientH = 900;
  paint();
  EXPECT_GT(tr.widthCalls, measured);
  // The offset is kept in pixels: it stays 144 and doesn't grow with the DPI.
  EXPECT_EQ(ui->scroll, scrolled);
  // Other notes start at the top.
  ui->Show(idle("1.4.0", "Update", notes(29)));
  paint();
  EXPECT_EQ(ui->scroll, 0);
}

TEST_F(Screen, MinimisedPaintsNothingAndStopsTheSweep) {
  open(96);
  ui->Show(busy());
  paint();
  EXPECT_TRUE(host.timer);
  host.clientH = 0;
  paint();
  EXPECT_FALSE(host.timer);
  // Still the present of the first paint.
  EXPECT_EQ(host.presents, 1);
  EXPECT_TRUE(tr.drawn.empty());
}

}  // namespace
}  // namespace gui

namespace gui {
namespace {

// A failure too long for one line goes on in the lines below, whole: the
// cause is never cut off, and the notes move down to make room.
TEST_F(Screen, LongStatusWrapsAndMovesTheNotesDown) {
  open(96);
  show(idle());
  const int32_t oneLineTop = ui->panel.t;
  hub::HubView v = idle("1.4.0", "Retry");
  v.Tone = hub::ToneError;
  v.Status =
      "Not enough disk space: the update needs 1.4 GB free in /games/vantorra, 0.8 GB are free";
  show(v);
  const int32_t width = ui->px(524) - ui->px(36);
  ASSERT_GT(tr.TextWidth("body", v.Status), width);
  ASSERT_GE(ui->statusShown.size(), 2u);
  std::string joined;
  for (const auto& line : ui->statusShown) {
    // Holds only while the status needs no more than the allowed lines, since statusLines puts any
    // remainder whole on the last one.
    EXPECT_LE(tr.TextWidth("body", line), width) << line;
    EXPECT_EQ(drawn(line).rgb, drawn(ui->statusShown[0]).rgb);
    // statusLines drops the blanks at a break, so one is put back to compare with the full text.
    joined += (joined.empty() ? "" : " ") + line;
  }
  EXPECT_EQ(joined, v.Status);
  EXPECT_EQ(ui->panel.t,
            oneLineTop + ui->px(20) * static_cast<int32_t>(ui->statusShown.size() - 1));
  // A word longer than a line is broken between its characters.
  FakeRenderer wide;
  // The width holds exactly 100 characters, and the 100 left over fit too, so the third line isn't
  // used.
  auto lines = statusLines(wide, std::string(200, 'x'), "body", 100 * wide.perByte, 3);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].size(), 100u);
  EXPECT_EQ(lines[1].size(), 100u);
}

}  // namespace
}  // namespace gui

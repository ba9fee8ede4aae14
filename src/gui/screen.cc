// The hub screen: button layout and the painting of one whole frame.
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <span>

#include "gui/palette.h"
#include "gui/status_lines.h"
#include "gui/window.h"

namespace gui {
namespace {

// The other three sets build on kLeft, so each text drawn with them is one line, vertically
// centred in its rectangle.
constexpr unsigned kLeft = kTextSingleLine | kTextVCenter;    // 0x24
constexpr unsigned kCentred = kLeft | kTextCenter;            // 0x25
constexpr unsigned kRight = kLeft | kTextRight;               // 0x26
constexpr unsigned kLeftEllipsis = kLeft | kTextEndEllipsis;  // 0x8024
constexpr size_t kStatusLines = 3;

Box toBox(const Rect& r) { return Box{double(r.l), double(r.t), double(r.r), double(r.b)}; }

uint32_t toneColour(hub::Tone t) {
  switch (t) {
    case hub::ToneAvailable:
      return palette::kAccentLight;
    case hub::ToneError:
      return palette::kWarning;
    default:
      return palette::kSoft;
  }
}

// A ring in one colour around a face in another, `s` pixels wide.
void outlined(BackBuffer& back, const Box& b, double rad, int32_t s, uint32_t ring, uint32_t face,
              const Box* clip = nullptr, double clipRad = 0) {
  // The ring is a full shape, and the face painted over it, inset by `s`, leaves only the edge
  // visible, so the order matters. The radius shrinks by `s` too, which keeps the inner corners
  // concentric with the outer ones.
  back.shape(b, rad, solid(ring), clip, clipRad);
  back.shape(Box{b.l + s, b.t + s, b.r - s, b.b - s}, rad - s, solid(face), clip, clipRad);
}

}  // namespace

Rect winUI::text(std::string_view s, std::string_view font, uint32_t col, unsigned flags, Rect r,
                 const Rect* clip) {
  Canvas c = back.canvas();
  return renderer_.Draw(c, s, font, col, flags | kTextNoPrefix, r, clip);
}

// Rebuilds `buttons` and `statusShown` for this view and returns the y of the "WHAT'S NEW"
// heading. paint calls it before using any of the three. In unscaled units an idle screen gives
// 236 with one status line and 276 with three; a busy one gives 274, leaving room for the progress
// bar.
int32_t winUI::infoLayout(const hub::HubView& view) {
  bool waiting;
  {
    // Held only for the copy, so the text measuring below runs without the lock.
    std::lock_guard lock(mu_);
    waiting = waiting_;
  }
  const int32_t R = px(524);
  const int32_t top = px(168), bottom = px(206);
  buttons.clear();
  // Play is always added, and first: `pressed` and `hover` are indices into this vector, and paint
  // relies on back() existing.
  buttons.push_back(button{{R - px(118), top, R, bottom},
                           "Play",
                           true,
                           hub::ActionPlay,
                           view.CanPlay && !view.Busy && !waiting});
  if (!view.UpdateLabel.empty() && !view.Busy) {
    // The second button ends px(10) left of Play: unscaled, Play spans 406 to 524 and this one 264
    // to 396.
    const int32_t right = R - px(118) - px(10);
    buttons.push_back(button{{right - px(132), top, right, bottom},
                             view.UpdateLabel,
                             false,
                             hub::ActionUpdate,
                             !waiting});
  }
  // An idle screen has room below the status: a long one (a failure's cause)
  // takes more lines and moves the notes down, instead of being cut off.
  // Measured once per text, as the notes are.
  if (statusShown.empty() || statusOf != view.Status || statusBusy != view.Busy ||
      statusDpi != dpi) {
    const int32_t L = px(36);
    // A busy screen keeps the status to one line without measuring it: a second would span 230 to
    // 250 unscaled and run into the bar at 242.
    statusShown = view.Busy ? std::vector<std::string>{view.Status}
                            : statusLines(renderer_, view.Status, "body", R - L, kStatusLines);
    statusOf = view.Status;
    statusBusy = view.Busy;
    statusDpi = dpi;
  }
  return (view.Busy ? px(274) : px(236)) + px(20) * static_cast<int32_t>(statusShown.size() - 1);
}

// Paints the notes' backgrounds and pills; paint draws their text later with the same offset. Ops
// are relative to the panel's corner, so `scroll` moves them up. With panel.t 300 and scroll 50,
// an op ending at 50 lands on 300 and is skipped; one ending at 51 shows a single row, cut by the
// clip.
void winUI::paintNotesShapes(int32_t clipRadius) {
  const Box clip = toBox(panel);
  const int32_t y0 = panel.t - scroll;
  const int32_t s = strokeWidth(dpi);
  for (const clOp& op : ops) {
    if (op.kind == clText || !(panel.t < y0 + op.r.b && y0 + op.r.t < panel.b)) continue;
    const Box b{double(panel.l + op.r.l), double(y0 + op.r.t), double(panel.l + op.r.r),
                double(y0 + op.r.b)};
    const double half = (op.r.b - op.r.t) / 2.0;
    switch (op.kind) {
      case clRect:
        back.shape(b, 0, solid(op.col), &clip, clipRadius);
        break;
      case clPill:
        back.shape(b, half, solid(op.col), &clip, clipRadius);
        break;
      case clPillOutline:
        outlined(back, b, half, s, palette::kBorder, palette::kWell, &clip, clipRadius);
        break;
      case clText:
        break;
    }
  }
}

// Paints a frame from one snapshot, so its parts agree even if the state changes meanwhile. Each
// step feeds later ones: infoLayout places the heading, the heading places `panel`, the panel's
// width drives the notes' layout, and the resulting height bounds `scroll` and sizes the thumb.
void winUI::paint() {
  const int32_t W = px(560);
  const Shown shown = snapshot();
  const hub::HubView& view = shown.view;
  // Zero height ends the frame early, but only after updateTimer has been told, or the sweep's
  // timer would keep its last state.
  const int32_t H = host_.ClientHeight();
  // The timer only drives the sweep; an idle or minimised window does no work.
  updateTimer(view.Busy && shown.progress < 0 && H >= 1);
  if (H < 1) return;

  back.ensureBack(W, H);
  back.fill({0, 0, W, H}, palette::kBackground);
  if (!hdr.pix.empty()) {
    // Rows are copied one by one because the art and the buffer may differ in width; the limits
    // keep both reads and writes in range.
    const int32_t rows = std::min({H, hdr.h, back.bh()});
    const size_t rowBytes = static_cast<size_t>(std::min(hdr.w, back.bw())) * 4;
    for (int32_t y = 0; y < rows; ++y) {
      std::memcpy(back.bytes() + static_cast<size_t>(y) * static_cast<size_t>(back.bw()) * 4,
                  hdr.pix.data() + static_cast<size_t>(y) * static_cast<size_t>(hdr.w) * 4,
                  rowBytes);
    }
  }

  const int32_t N = infoLayout(view);
  const int32_t L = px(36), R = px(524), s = strokeWidth(dpi);

  // Button faces; pressed wins over hovered, and only enabled buttons show either.
  for (size_t i = 0; i < buttons.size(); ++i) {
    const button& b = buttons[i];
    const bool isPressed = b.enabled && static_cast<int>(i) == pressed;
    const bool isHovered = b.enabled && static_cast<int>(i) == hover;
    const Box box = toBox(b.r);
    if (b.primary) {
      const uint32_t col = !b.enabled  ? palette::kRaised
                           : isPressed ? palette::kAccentPressed
                           : isHovered ? palette::kAccentLight
                                       : palette::kAccent;
      back.shape(box, px(6), solid(col));
    } else {
      const uint32_t ring =
          b.enabled && view.Tone == hub::ToneAvailable ? palette::kAccent : palette::kBorder;
      const uint32_t face = isPressed   ? palette::kRaisedPressed
                            : isHovered ? palette::kRaisedHover
                                        : palette::kRaised;
      outlined(back, box, px(6), s, ring, face);
    }
  }

  if (view.Busy) {
    const Rect bar{L, px(242), R, px(242) + px(8)};
    const int32_t h = px(8);
    const double rad = h / 2.0;
    outlined(back, toBox(bar), rad, s, palette::kRaised, palette::kWell);
    // lerpCol doesn't clamp, so the row's position is clamped here. For h = 8 the rows run from 0
    // to 0.875.
    const ColorFn gradient = [top = bar.t, h](int y) {
      return lerpCol(palette::kAccentLight, palette::kAccent,
                     std::clamp(double(y - top) / h, 0.0, 1.0));
    };
    const Box clip = toBox(bar);
    if (shown.progress < 0) {
      // A segment easing across the bar every 1.5 s.
      const double tau =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      const double p = std::fmod(tau, 1.5) / 1.5;
      // Smoothstep: slow at both ends, so p = 0.25 gives about 0.156 and p = 0.5 gives 0.5.
      const double e = p * p * (3 - 2 * p);
      const double w = 0.28 * (R - L);
      // Runs from wholly left of the bar (e = 0) to wholly right of it (e = 1), so the jump back
      // at each cycle's end is hidden by the clip.
      const double x = (L - w) + e * (R - L + w);
      back.shape(Box{x, double(bar.t), x + w, double(bar.b)}, rad, gradient, &clip, rad);
    } else if (shown.progress > 0) {
      // At least as wide as it is high, so the rounded ends stay whole: 1% of 488 is 4.88, drawn
      // as 8.
      const double w = std::max(double(h), (R - L) * shown.progress);
      back.shape(Box{double(L), double(bar.t), L + w, double(bar.b)}, rad, gradient, &clip, rad);
    }
  }

  const Rect frame{L, N + px(24), R, H - px(36) - px(14)};
  outlined(back, toBox(frame), px(8), s, palette::kRaised, palette::kWell);
  panel = Rect{frame.l + s, frame.t + s, frame.r - s, frame.b - s};

  // The notes are laid out again only when they, the DPI or the width change.
  const int32_t width = panel.r - panel.l - px(12);
  if (ops.empty() || opsGen != shown.clGen || opsDpi != dpi || opsW != width) {
    std::span<const hub::ChangeEntry> entries;
    if (view.Changelog) entries = *view.Changelog;
    ChangelogLayout lay = layoutChangelog(renderer_, dpi, entries, view.Note, width);
    ops = std::move(lay.ops);
    contentH = lay.contentH;
    // Only new notes return to the top; a DPI or width change keeps the offset, subject to the
    // clamp below.
    if (opsGen != shown.clGen) scroll = 0;
    opsGen = shown.clGen;
    opsDpi = dpi;
    opsW = width;
  }
  scroll = std::clamp(scroll, 0, maxScroll());
  paintNotesShapes(px(8) - s);

  thumb = track = Rect{};
  const int32_t panelH = panel.b - panel.t;
  const int32_t overflow = std::max(0, contentH - panelH);
  if (overflow > 0) {
    track = Rect{panel.r - px(12) + px(3), panel.t + px(6), panel.r - px(4), panel.b - px(6)};
    const int32_t T = track.b - track.t;
    // Proportional to the visible share: panel 200, track 188 and content 800 give 47. Content of
    // 4000 would give 9, so the minimum applies. The 64-bit product can't overflow.
    const int32_t thumbH = std::max(static_cast<int32_t>(int64_t{panelH} * T / contentH), px(28));
    // Maps scroll 0 to the track's top and scroll = overflow to the thumb resting on its bottom.
    const int32_t top = track.t + static_cast<int32_t>(int64_t{scroll} * (T - thumbH) / overflow);
    thumb = Rect{track.l, top, track.r, top + thumbH};
    back.shape(toBox(thumb), (thumb.r - thumb.l) / 2.0,
               solid(thumbHover || dragging ? palette::kBorder : palette::kRaised));
  }

  back.fill({L, H - px(36), R, H - px(36) + s}, palette::kRule);

  // Texts last, over every shape.
  text("INSTALLED VERSION", "label", palette::kMuted, kLeft, {L, px(164), R, px(180)});
  // The last button is the leftmost, so the version text stops short of whichever buttons are
  // present.
  const int32_t versionRight = buttons.back().r.l - px(12);
  text(view.Installed.empty() ? std::string_view("Not installed yet")
                              : std::string_view(view.Installed),
       "ver", palette::kBright, kLeftEllipsis, {L, px(180), versionRight, px(208)});
  for (size_t k = 0; k < statusShown.size(); ++k) {
    const int32_t t = px(210) + px(20) * static_cast<int32_t>(k);
    text(statusShown[k], "body", toneColour(view.Tone), kLeftEllipsis, {L, t, R, t + px(20)});
  }
  for (const button& b : buttons) {
    const uint32_t col = !b.enabled                        ? palette::kMuted
                         : b.primary                       ? palette::kOnAccent
                         : view.Tone == hub::ToneAvailable ? palette::kAccentLight
                                                           : palette::kBright;
    text(b.label, "button", col, kCentred, b.r);
  }
  if (view.Busy) {
    const bool pct = shown.progress >= 0;
    if (pct) {
      // Rounded down, so 0.999 reads 99% and 100% waits for completion.
      text(fmt::format("{}%", static_cast<int>(std::floor(shown.progress * 100))), "pct",
           palette::kAccent, kRight, {L, px(252), R, px(270)});
    }
    text(shown.detail, "mono", palette::kSoft, kLeftEllipsis,
         {L, px(252), pct ? R - px(48) : R, px(270)});
  }
  text("WHAT'S NEW", "label", palette::kMuted, kLeft, {L, N, R, N + px(18)});
  if (view.Changelog) {
    const auto n =
        std::ranges::count_if(*view.Changelog, [](const hub::ChangeEntry& e) { return e.New; });
    if (n > 0) {
      const std::string count = n == 1 ? "1 new release since " + view.Installed
                                       : fmt::format("{} new releases since {}", n, view.Installed);
      text(count, "small", palette::kAccent, kRight, {L, N, R, N + px(18)});
    }
  }

  const int32_t y0 = panel.t - scroll;
  for (const clOp& op : ops) {
    if (op.kind != clText || !(panel.t < y0 + op.r.b && y0 + op.r.t < panel.b)) continue;
    text(op.s, op.font, op.col, op.flags,
         Rect{panel.l + op.r.l, y0 + op.r.t, panel.l + op.r.r, y0 + op.r.b}, &panel);
  }

  const Rect footerRect{L, H - px(36) + px(6), R, H - px(6)};
  text(footer, "small", palette::kMuted, kLeft, footerRect);
  text(kMakerAddress, "small", palette::kMuted, kRight, footerRect);

  host_.Present(back.canvas());
  // The buttons may have changed under a mouse that has not moved.
  updateCursor();
}

}  // namespace gui

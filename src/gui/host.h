// The two things the hub window needs from the operating system, kept behind
// interfaces so that all of the window's logic (event handling, layout,
// painting into the back buffer) runs and is tested without a display:
// a text renderer (measure and draw single lines from the embedded fonts,
// as the window's design expects of the system's text drawing) and a window
// host (the real window, its event loop, repaint and close requests,
// cursor, mouse capture, DPI, and presenting the back buffer).
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace gui {

// Device pixels; a point is inside when l <= x < r and t <= y < b.
struct Rect {
  int32_t l = 0, t = 0, r = 0, b = 0;
  bool operator==(const Rect&) const = default;
};

// Text format flags, with the values of the system call they stand in for.
enum TextFlags : unsigned {
  kTextCenter = 0x1,          // centre horizontally
  kTextRight = 0x2,           // align right
  kTextVCenter = 0x4,         // centre vertically (single line)
  kTextSingleLine = 0x20,     // one line, line ends not interpreted
  kTextNoClip = 0x100,        // don't clip to the rectangle
  kTextNoPrefix = 0x800,      // '&' is drawn literally (always set by the window)
  kTextEndEllipsis = 0x8000,  // cut with "…" at the end when too wide
  kTextRtlReading = 0x20000,  // the text's own direction is right to left
};

// The bidirectional algorithm's result for one paragraph.
struct BidiParagraph {
  uint8_t level = 0;            // the paragraph's: 1 when its first strong character is RTL
  std::vector<uint8_t> levels;  // the resolved embedding level of every byte
};

// The back buffer: 4 bytes per pixel in the order blue, green, red, alpha;
// rows top-down; stride exactly 4 × w.
struct Canvas {
  uint8_t* pix = nullptr;
  int32_t w = 0, h = 0;
};

// Measures and draws text in the twelve font roles ("status", "head", "body",
// "button", "pct", "mono", "small", "err", "ver", "label", "bold", "tag") at
// the current DPI. Window thread only.
class TextRenderer {
 public:
  virtual ~TextRenderer() = default;
  // Makes the font roles for `dpi` (character height px(size) of each role);
  // what was made for the previous DPI is released first.
  virtual void SetDpi(int dpi) = 0;
  // Width in pixels of `text` (UTF-8) in `role`, as its glyphs advance.
  // 0 for an empty text, an unknown role or text that can't be measured.
  virtual int32_t TextWidth(std::string_view role, std::string_view text) = 0;
  // Draws `text` in `rgb` (0xRRGGBB) into `c` within `r` by `flags`. Glyphs
  // are antialiased and blended over what is there; the alpha byte is not
  // meaningful. Clipped to `r` unless kTextNoClip, always to the canvas and,
  // when given, to `clip`. An unknown role draws with the role used last.
  // A text containing NUL draws at most the part before it. Returns `r`.
  // A text holding right-to-left characters is drawn in the order the
  // bidirectional algorithm gives, in the paragraph direction the flags say
  // (left to right unless kTextRtlReading).
  virtual Rect Draw(Canvas& c, std::string_view text, std::string_view role, uint32_t rgb,
                    unsigned flags, Rect r, const Rect* clip) = 0;
  // The levels of `paragraph` (UTF-8), its direction taken from its first
  // strong character. This one knows no right-to-left text: all 0.
  virtual BidiParagraph Bidi(std::string_view paragraph);
  // Byte offsets where the clusters of `text` begin (a cluster is never
  // split: a character with its marks, an emoji sequence, a syllable),
  // ascending from 0. This one: every character.
  virtual std::vector<size_t> ClusterStarts(std::string_view text);
};

enum class Key { kReturn, kSpace, kEscape, kPageUp, kPageDown, kEnd, kHome, kUp, kDown, kOther };

// What the window reports, in the order it happens, on the window thread.
struct Event {
  enum class Kind {
    kPaint,         // the window must be drawn (exposed, or a repaint was asked for)
    kCloseRequest,  // the user asked to close (close box, Alt+F4, window manager)
    kKeyDown,
    kTimer,      // the animation timer ticked
    kMouseMove,  // also while the mouse is captured and outside the window
    kMouseDown,  // left button
    kMouseUp,    // left button
    kWheel,      // `delta`: 120 per notch, positive away from the user
    kMouseLeave,
    kDpiChanged,  // `dpi` holds the new value
    kAppClose,    // a close request posted by PostClose
  } kind;
  int32_t x = 0, y = 0;
  int32_t delta = 0;
  int dpi = 96;
  Key key = Key::kOther;
};

class EventSink {
 public:
  virtual ~EventSink() = default;
  virtual void Handle(const Event& e) = 0;
};

// The real window. Invalidate and PostClose may be called from any thread;
// everything else only on the window thread.
class WindowHost {
 public:
  virtual ~WindowHost() = default;
  // Runs the event loop, delivering events to `sink`, until Destroy.
  virtual void Run(EventSink& sink) = 0;
  // Ends the loop and closes the window (window thread).
  virtual void Destroy() = 0;
  // Asks for a kPaint; any number of requests merge into one.
  virtual void Invalidate() = 0;
  // Delivers kAppClose through the loop; no effect once the window is gone.
  virtual void PostClose() = 0;
  // Starts or stops the 30 ms kTimer ticks.
  virtual void SetTimer(bool on) = 0;
  virtual void SetHandCursor(bool hand) = 0;
  // Keeps mouse events coming while the button is held outside the window.
  virtual void Capture(bool on) = 0;
  virtual int Dpi() = 0;
  virtual int32_t ClientHeight() = 0;
  // Copies the canvas to the window in one go.
  virtual void Present(const Canvas& c) = 0;
  // Memory for a back buffer of w × h pixels in the Canvas layout, which the
  // host owns and keeps until the next call; null when the window should
  // keep its own (a host that can present any memory alike).
  virtual uint8_t* BackBufferMemory(int32_t /*w*/, int32_t /*h*/) { return nullptr; }
};

}  // namespace gui

// The hub screen's colours (0xRRGGBB), shared by the screen and the
// release-notes panel.
#pragma once

#include <cstdint>

namespace gui::palette {

inline constexpr uint32_t kBackground = 0x1F2121;
inline constexpr uint32_t kAccent = 0xE9AC58;       // primary button, percentage, markers, "NEW"
inline constexpr uint32_t kAccentLight = 0xF3C37D;  // hovered primary, new version, available tone
inline constexpr uint32_t kAccentPressed = 0xD8964A;
inline constexpr uint32_t kRaised = 0x3A3D3C;  // disabled primary, faces, rings, idle thumb
inline constexpr uint32_t kRaisedHover = 0x444746;
inline constexpr uint32_t kRaisedPressed = 0x4E5150;
inline constexpr uint32_t kBorder = 0x575A58;    // second button, active thumb, outlined pill
inline constexpr uint32_t kWell = 0x151616;      // inside of the progress track and notes frame
inline constexpr uint32_t kRule = 0x2F3231;      // footer rule, separators between entries
inline constexpr uint32_t kMuted = 0x8A8C87;     // labels, disabled labels, footer, notes' notes
inline constexpr uint32_t kBright = 0xF4F0E8;    // installed version, headings, bold runs
inline constexpr uint32_t kSoft = 0xB0B1AB;      // neutral and OK status, detail, body text
inline constexpr uint32_t kWarning = 0xDCB36C;   // error tone
inline constexpr uint32_t kOnAccent = 0x252727;  // text on the accent colour
inline constexpr uint32_t kNewEntry = 0x2A2B28;  // background of a new release

}  // namespace gui::palette

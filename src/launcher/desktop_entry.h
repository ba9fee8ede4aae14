// The per-user desktop entry of the Linux launcher: a menu item under
// <data home>/applications and the icon under <data home>/icons/hicolor, as
// freedesktop.org's desktop-entry and icon-theme standards lay them
// out, written on the first start with a window unless an entry already
// runs this launcher. Call from the first thread.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/fs.h"
#include "base/log.h"

namespace launcher {

// The icon sizes written: those the art is drawn at that the hicolor theme
// has folders for (it has none for 20 and 40).
inline constexpr int kDesktopIconSizes[] = {16, 24, 32, 48, 64, 96, 128, 256};

// The PNG bytes of the icon of `size` pixels; empty when there is none.
using IconSource = std::function<std::span<const uint8_t>(int size)>;

// `path` as one argument of an Exec key, quoted where the desktop-entry format
// reserves a character, with the key file's own escapes on top.
std::string DesktopExecArgument(std::string_view path);

// The whole entry for the launcher at the absolute path `exe`.
std::string DesktopEntryText(std::string_view exe);

// The program that an entry's Exec key runs (its first argument, unquoted and
// unescaped); empty when the text has no Exec key in its [Desktop Entry]
// group.
std::string DesktopEntryProgram(std::string_view text);

// Writes the entry and the icons under `dataHome` unless an entry in its
// applications folder already runs `exe`. The entry's file is
// vantorra-launcher.desktop, or, when that one runs another launcher that
// still exists, a name made from the hash of `exe`. Returns the entry's path,
// or an empty text when one was there already. Errors: "<op> <path>: <reason>"
// of the file that could not be written; "path <exe> can't be written in a
// desktop entry" for a path with a line end or other control character.
base::Result<std::string> InstallDesktopEntry(base::FileSystem& fs, const std::string& dataHome,
                                              const std::string& exe, const IconSource& icons);

// The once-per-install step of the window mode: unless `dataDir` notes that
// it was done, installs the entry under the user's data home (XDG_DATA_HOME,
// else ~/.local/share) and notes it. Logs what it did and any failure; a
// failure is tried again at the next start. Does nothing on Windows, where
// the installer makes the shortcuts. desktop_entry_posix.cc and
// desktop_entry_win32.cc.
void OfferDesktopEntry(base::FileSystem& fs, const std::string& exe, const std::string& dataDir,
                       base::Logger& log);

}  // namespace launcher

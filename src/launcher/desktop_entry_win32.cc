#include "launcher/desktop_entry.h"

namespace launcher {

// The installer makes the Start-menu and desktop shortcuts.
void OfferDesktopEntry(base::FileSystem&, const std::string&, const std::string&, base::Logger&) {}

}  // namespace launcher

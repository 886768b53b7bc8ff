// Opening a document or address with the desktop's chosen program.
#pragma once

#include <string>

namespace purgix::platform {

// Opens `target` (a file or an address) with xdg-open, detached. When the program runs as root
// for another user (sudo, pkexec), the opener runs as that user, with that user's home and the
// display of this process, so that no browser or viewer runs as root. False when it could not
// be started.
bool ShellOpen(const std::string& target);

} // namespace purgix::platform

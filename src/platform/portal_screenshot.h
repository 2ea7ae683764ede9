// Screenshots through the desktop's Screenshot portal, for Wayland sessions,
// where no program may read the screen itself. The portal shows its own
// dialog when asked to be interactive: there the user picks an area or a
// window.
#pragma once

#include <filesystem>
#include <string>

#include "core/result.h"

namespace pw::platform {

// Asks the portal and waits on this thread (never the main one: the
// portal's answer arrives through the main loop) until the picture is
// copied to `png`. Fails when the user cancels or no portal answers.
Result<void, std::string> portal_screenshot(bool interactive, const std::filesystem::path& png);

}  // namespace pw::platform

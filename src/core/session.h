// The kind of desktop session this process runs in. On Wayland no program
// may read the screen, see other programs' drags or grab keys for itself:
// those features go through portals or are not offered.
#pragma once

#include <string_view>

namespace pw::session {

enum class Kind { X11, Wayland, None };

// XDG_SESSION_TYPE when it says "x11" or "wayland"; otherwise a Wayland
// socket (WAYLAND_DISPLAY) means Wayland and an X display (DISPLAY) X11.
// An X11 program under XWayland still runs in a Wayland session.
Kind detect(std::string_view session_type, std::string_view wayland_display, std::string_view display);

// From this process's environment.
Kind current();

// "x11", "wayland", "none".
std::string_view name(Kind kind);

}  // namespace pw::session

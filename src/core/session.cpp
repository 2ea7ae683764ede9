/*
 * Classifies the desktop session from three environment values, letting an explicit
 * XDG_SESSION_TYPE win over the display variables, and names each kind as a lowercase string.
 */
#include "core/session.h"

#include <cstdlib>

namespace pw::session {

Kind detect(std::string_view session_type, std::string_view wayland_display, std::string_view display) {
  if (session_type == "wayland") return Kind::Wayland;
  if (session_type == "x11") return Kind::X11;
  // An empty or other session type such as "tty" falls through to the sockets, and WAYLAND_DISPLAY
  // is checked first, so a session with both sockets set counts as Wayland.
  if (!wayland_display.empty()) return Kind::Wayland;
  if (!display.empty()) return Kind::X11;
  return Kind::None;
}

Kind current() {
  auto env = [](const char* name) {
    const char* v = std::getenv(name);
    // An unset variable reads as empty.
    return std::string_view(v ? v : "");
  };
  return detect(env("XDG_SESSION_TYPE"), env("WAYLAND_DISPLAY"), env("DISPLAY"));
}

std::string_view name(Kind kind) {
  switch (kind) {
    case Kind::X11: return "x11";
    case Kind::Wayland: return "wayland";
    case Kind::None: break;
  }
  return "none";
}

}  // namespace pw::session

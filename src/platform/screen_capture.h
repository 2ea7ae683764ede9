// Screen capture on X11, standing in for the system's screenshot tool:
// the monitor under the pointer, or a window or an area the user picks with
// slop. Each call may come from any thread; the GDK work runs on the GTK
// main thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "screenshot/capture.h"

namespace pw::platform {

using screenshot::ScreenRect;

// What the user reads when a pick needs slop and there is none.
inline constexpr std::string_view kSlopMissing =
    "Window and area screenshots require slop. Install slop and try again.";

class X11CaptureScreen : public screenshot::CaptureScreen {
 public:
  // slop from PATH: a click picks a window, a drag an area (window mode
  // takes every press as a window pick).
  Result<std::optional<ScreenRect>, std::string> pick(screenshot::Mode mode) override;
  std::optional<ScreenRect> pointer_monitor() override;
  Result<void, std::string> grab(const ScreenRect& rect, const std::filesystem::path& png) override;
};

// Writes a PNG of the rectangle, clipped to the screen.
Result<void, std::string> capture_rect(const ScreenRect& rect, const std::filesystem::path& png);

// slop's arguments for a pick in `mode`.
std::vector<std::string> slop_args(screenshot::Mode mode);
// slop's "-f '%x %y %w %h'" answer.
std::optional<ScreenRect> parse_area(std::string_view text);

// The desktop's keyboard-shortcut settings, where one is known.
void open_keyboard_settings();

}  // namespace pw::platform

// The shell's windows under GTK: bringing one forward, its icon, the main
// window's two layouts inside its monitor's work area, the card window in
// the top-right corner, and what test builds read back. Main thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "core/result.h"
#include "framework/app.h"

namespace pw::platform {

// Shows, deiconifies, raises and focuses the window and its page.
void present(fw::Window& window);
// The same for the window `label`, when it exists.
void show_and_focus(fw::App& app, const char* label);

Result<void, std::string> set_icon(fw::Window& window, std::span<const std::uint8_t> png);

// A size and its minimum; a fixed layout cannot be resized or maximised.
struct Layout {
  int width = 0, height = 0, min_width = 0, min_height = 0;
  bool fixed = false;
};
// Resizes the window to `layout`, centred in the work area of its monitor
// (the pointer's, else the primary one, before it is shown) and shrunk to
// fit that work area.
void apply_layout(fw::Window& window, const Layout& layout);
// Keeps the window's current size but inside its monitor's work area, with
// the minimum `min_width` x `min_height` where it fits.
void keep_inside_work_area(fw::Window& window, int min_width, int min_height);

// Shown and raised without taking focus (the user is busy elsewhere).
void show_without_focus(fw::Window& window);

// Top-right corner of the primary monitor's work area, `margin` from its
// edges, `size` square; shown and raised but never focused.
void show_in_top_right(fw::Window& window, int size, int margin);

// The user closing the window from its title bar.
void close_as_user(fw::Window& window);

// What the window manager would show of a window.
struct WindowState {
  int x = 0, y = 0, width = 0, height = 0;
  bool resizable = true;
  std::optional<std::pair<int, int>> minimum;  // the one apply_layout set
  std::optional<bool> maximizable;
};
WindowState window_state(const fw::Window& window);

}  // namespace pw::platform

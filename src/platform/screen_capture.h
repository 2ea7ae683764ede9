// Screen capture on X11, standing in for the system's screenshot tool:
// the whole screen, the active window, or an area the user drags out with
// slop. Each call may come from any thread; the GDK work runs on the GTK
// main thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

typedef struct _GtkWidget GtkWidget;

namespace pw::platform {

struct ScreenRect {
  int x = 0, y = 0, width = 0, height = 0;
};

// Each writes a PNG at `png`.
Result<void, std::string> capture_screen(const std::filesystem::path& png);
// The window that _NET_ACTIVE_WINDOW names, with its frame.
Result<void, std::string> capture_active_window(const std::filesystem::path& png);
Result<void, std::string> capture_rect(const ScreenRect& rect, const std::filesystem::path& png);

// Lets the user drag out an area with slop; nothing when it is cancelled or
// slop is missing.
std::optional<ScreenRect> select_area();
// slop's "-f '%x %y %w %h'" answer.
std::optional<ScreenRect> parse_area(std::string_view text);

// Shows a keybinder accelerator ("<Control><Super>4") beside a menu item's
// label, or clears it.
void set_menu_accelerator(GtkWidget* item, const std::optional<std::string>& accelerator);

// The desktop's keyboard-shortcut settings, where one is known.
void open_keyboard_settings();

}  // namespace pw::platform

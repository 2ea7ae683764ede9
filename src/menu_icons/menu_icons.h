// The tray's pictures (36 x 36, a light and a dark variant per name) and
// the main window's 512 x 512 icon, as embedded PNG bytes.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace pw::menu_icons {

// "app", "area", "window" and "screen" have their own pair; every other
// name shares the default pair.
std::span<const std::uint8_t> png(std::string_view name, bool dark);

std::span<const std::uint8_t> app_icon_png();

}  // namespace pw::menu_icons

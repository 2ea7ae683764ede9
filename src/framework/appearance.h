// Light or dark, decided in one place: the desktop's wish (the settings
// portal's color-scheme where a portal answers, as on GNOME 42+ and KDE,
// else the GTK theme's name), overridden by the page's own choice. The
// result goes to every GTK window and web view through GtkSettings, so
// WebKit's prefers-color-scheme follows it too. Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

namespace pw::fw::appearance {

// org.freedesktop.appearance color-scheme: 1 prefers dark, 2 prefers light,
// 0 (and anything else) states no preference.
std::optional<bool> dark_from_color_scheme(std::uint32_t value);
// "Adwaita-dark", "Yaru-Dark", "Breeze-Dark", "HighContrastInverse" are dark.
bool theme_name_is_dark(std::string_view name);

// Takes the desktop's wish now from GtkSettings, asks the portal without
// waiting, and follows both from then on. Called once GTK is up.
void start();

bool desktop_dark();
// The page's choice; none follows the desktop.
void choose(std::optional<bool> dark);
bool windows_dark();

// Called after the desktop's wish or the choice changed.
void on_change(std::function<void()> fn);

}  // namespace pw::fw::appearance

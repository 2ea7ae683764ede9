// "plugin:autostart|…": launch at login through an XDG autostart entry.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.h"
#include "framework/app.h"

namespace pw::fw {

Addon autostart_addon();

// $XDG_CONFIG_HOME/autostart/plexiwander.desktop (default ~/.config).
std::filesystem::path autostart_file();
// The entry that starts `exe` with no arguments; fails for a path that a
// desktop entry cannot carry (control characters).
Result<std::string, std::string> autostart_entry(const std::filesystem::path& exe);

// What the tray's "Launch at Login" item and the commands call.
Result<void, std::string> autostart_enable();
Result<void, std::string> autostart_disable();
bool autostart_is_enabled();

}  // namespace pw::fw

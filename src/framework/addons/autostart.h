// "plugin:autostart|…": launch at login through an XDG autostart entry.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "framework/app.h"

namespace pw::fw {

// `program` answers what the entry starts; it is asked on every enable.
Addon autostart_addon(std::function<std::filesystem::path()> program);

// $XDG_CONFIG_HOME/autostart/plexiwander.desktop (default ~/.config).
std::filesystem::path autostart_file();
// The entry that starts `exe` with no arguments; fails for a path that a
// desktop entry cannot carry (control characters).
Result<std::string, std::string> autostart_entry(const std::filesystem::path& exe);

// What the tray's "Launch at Login" item and the commands call.
Result<void, std::string> autostart_enable(const std::filesystem::path& program);
Result<void, std::string> autostart_disable();
bool autostart_is_enabled();

}  // namespace pw::fw

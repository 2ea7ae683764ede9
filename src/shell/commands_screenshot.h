// Screenshots in the application: the screenshot_* commands, the capture
// shortcuts' add-on, and the setup steps for the tray items and shortcuts.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "core/app.h"
#include "core/result.h"
#include "framework/app.h"
#include "shell/dispatcher.h"

namespace pw::shell {

std::vector<CommandEntry> screenshot_commands();

// The global-shortcut add-on whose one handler starts the capture bound to
// the pressed shortcut.
fw::Addon screenshot_shortcut_addon();
// The Screenshots state and the desktop capture hooks.
void manage_screenshot_states(fw::AppBuilder& builder);

// Setup: the tray's three capture items show the saved shortcuts.
void screenshot_set_tray_items(fw::App& app);
// Setup: registers the saved shortcuts; failures are logged, never fatal.
void screenshot_apply_at_setup(fw::App& app);
// The tray's "shot-*" items.
bool screenshot_from_tray(fw::App& app, const std::string& id);

// Answers the names of the modes whose shortcut could not be set.
std::vector<std::string> screenshot_shortcuts_apply(fw::App& app);

// Queues an edited capture for the main window with the folder its outputs
// belong in; `show_main` brings that window forward.
Result<void, std::string> screenshot_open_in_app(AppContext& app, const std::filesystem::path& path,
                                                 std::span<const std::uint8_t> bytes, const std::string& save_dir,
                                                 const std::function<void()>& show_main);

// "[\"area\", \"screen\"]", as the start-up message lists them.
std::string quoted_list(const std::vector<std::string>& names);

}  // namespace pw::shell

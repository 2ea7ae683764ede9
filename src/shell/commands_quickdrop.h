// The Convert Wheel in the running shell: its quickdrop_* commands, its part
// of setup (flag, window "quickdrop", drag monitor), the tray toggle and the
// editor window hand-off that screenshots use too.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/result.h"
#include "framework/app.h"
#include "shell/dispatcher.h"
#include "quickdrop/quickdrop.h"

namespace pw::shell {

std::vector<CommandEntry> quickdrop_commands();

// Sets the wheel's flag, creates and dresses window "quickdrop" and starts
// the drag monitor. An error ends start-up.
Result<void, std::string> setup_quickdrop(fw::App& app, bool wheel_on);

// The tray's "wheel" item was chosen; its mark is already flipped.
void quickdrop_toggle_from_tray(fw::App& app);

// Stores the editor job, opens "quickdrop-editor" on the pointer's monitor
// and hides the wheel. From any thread; fails only when the window cannot
// be made.
Result<void, std::string> quickdrop_open_editor(fw::App& app, const std::vector<std::string>& paths,
                                                const std::string& editor, const std::optional<std::string>& tab,
                                                const std::optional<std::string>& save_dir);

}  // namespace pw::shell

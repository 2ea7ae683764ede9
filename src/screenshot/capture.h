// The capture flow: reserve a file, let the desktop capture into it, and
// hand the picture to the editor window.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app.h"
#include "core/result.h"
#include "screenshot/screenshot.h"

namespace pw::screenshot {

// What the editor window receives: the capture, the "crop" editor, and the
// folder where the edited picture belongs.
struct EditorJob {
  std::vector<std::string> paths;
  std::string editor;
  std::optional<std::string> tab;
  std::optional<std::string> save_dir;
};

// State object: the desktop side of a capture, set by the application.
struct CaptureHooks {
  // Writes a PNG of `mode` at the path; false when the user cancelled or
  // the capture failed. Runs on the capture thread.
  std::function<bool(Mode, const std::filesystem::path&)> capture_to;
  // Opens the editor window on the job; called on the capture thread.
  std::function<Result<void, std::string>(AppContext&, const EditorJob&)> open_editor;
};

// One capture, start to end, on the calling thread. Answers the capture's
// path once the editor was asked to open it.
std::optional<std::filesystem::path> capture_now(AppContext& app, Mode mode);

// Starts capture_now on a thread of its own and returns at once.
void capture(AppContext& app, Mode mode);

// "shot-area", "shot-window", "shot-screen" start that capture: true.
bool capture_from_tray(AppContext& app, std::string_view id);

}  // namespace pw::screenshot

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

// A rectangle of the screen, in the display's coordinates.
struct ScreenRect {
  int x = 0, y = 0, width = 0, height = 0;
  bool operator==(const ScreenRect&) const = default;
};

// The display as an X11 capture sees it; tests bring a fake. Called on the
// capture thread.
class CaptureScreen {
 public:
  virtual ~CaptureScreen() = default;
  // The user picks a window (Mode::Window) or drags out an area
  // (Mode::Area); none when they cancel. An error is a sentence for the
  // user, such as the picker being missing.
  virtual Result<std::optional<ScreenRect>, std::string> pick(Mode mode) = 0;
  // The monitor under the pointer; none without a display.
  virtual std::optional<ScreenRect> pointer_monitor() = 0;
  // Writes that part of the screen as a PNG.
  virtual Result<void, std::string> grab(const ScreenRect& rect, const std::filesystem::path& png) = 0;
};

// One capture of `mode` into `png`: window and area through the picker, the
// screen as the monitor under the pointer. True when a picture was written,
// false when the user cancelled or the grab failed; an error is for the user.
Result<bool, std::string> capture_with(CaptureScreen& screen, Mode mode, const std::filesystem::path& png);

// State object: the desktop side of a capture, set by the application.
struct CaptureHooks {
  // Writes a PNG of `mode` at the path: true when written, false when the
  // user cancelled or the capture failed; an error is a sentence for the
  // user. Runs on the capture thread.
  std::function<Result<bool, std::string>(Mode, const std::filesystem::path&)> capture_to;
  // Opens the editor window on the job; called on the capture thread.
  std::function<Result<void, std::string>(AppContext&, const EditorJob&)> open_editor;
  // Shows the user why no capture was taken; called on the capture thread.
  std::function<void(const std::string&)> tell_user;
};

// One capture, start to end, on the calling thread. Answers the capture's
// path once the editor was asked to open it.
std::optional<std::filesystem::path> capture_now(AppContext& app, Mode mode);

// Starts capture_now on a thread of its own and returns at once.
void capture(AppContext& app, Mode mode);

// "shot-area", "shot-window", "shot-screen" start that capture: true.
bool capture_from_tray(AppContext& app, std::string_view id);

}  // namespace pw::screenshot

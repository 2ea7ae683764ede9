/*
 * Runs one capture. capture_with chooses the rectangle (the pointer's monitor for Screen, the
 * picker otherwise) and grabs it to a PNG. capture_now reserves a file, fills it through the
 * capture_to hook, discards an empty or failed result, and asks the editor hook to open the crop
 * editor aimed at save_dir.
 */
#include "screenshot/capture.h"

#include <cstdio>
#include <system_error>
#include <thread>

namespace fs = std::filesystem;

namespace pw::screenshot {

Result<bool, std::string> capture_with(CaptureScreen& screen, Mode mode, const fs::path& png) {
  std::optional<ScreenRect> rect;
  if (mode == Mode::Screen) {
    rect = screen.pointer_monitor();
  } else {
    auto picked = screen.pick(mode);
    if (!picked) return fail(picked.error());
    rect = *picked;
  }
  // A cancelled pick and a missing monitor both give false, not an error, and so does a failed
  // grab, whose message is dropped.
  if (!rect) return false;
  return screen.grab(*rect, png).ok();
}

std::optional<fs::path> capture_now(AppContext& app, Mode mode) {
  auto hooks = app.state<CaptureHooks>();
  if (!hooks || !hooks->capture_to) return std::nullopt;
  auto path = temp_path();
  if (!path) return std::nullopt;
  auto captured = hooks->capture_to(mode, *path);
  std::error_code ec;
  // The reserved file stays empty when the user cancels.
  if (!captured || !*captured || fs::file_size(*path, ec) == 0 || ec) {
    discard(*path);
    if (!captured) {
      std::fprintf(stderr, "[screenshot] %s\n", captured.error().c_str());
      if (hooks->tell_user) hooks->tell_user(captured.error());
    }
    return std::nullopt;
  }
  EditorJob job{{path->string()}, "crop", std::nullopt, save_dir().string()};
  auto opened = hooks->open_editor ? hooks->open_editor(app, job)
                                   : Result<void, std::string>(fail(std::string("no editor window")));
  // An editor that will not open is only logged, and the capture is kept and its path returned.
  if (!opened) std::fprintf(stderr, "[screenshot] could not open the editor: %s\n", opened.error().c_str());
  return path;
}

void capture(AppContext& app, Mode mode) {
  // The thread holds `app` by reference, so the AppContext must outlive the capture.
  std::thread([&app, mode] { (void)capture_now(app, mode); }).detach();
}

bool capture_from_tray(AppContext& app, std::string_view id) {
  auto mode = mode_from_tray_id(id);
  if (!mode) return false;
  capture(app, *mode);
  return true;
}

}  // namespace pw::screenshot

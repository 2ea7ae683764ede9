// The Convert Wheel's windows under GTK: the transparent, always-on-top
// wheel that never takes focus, and the editor window placed on the
// pointer's monitor. Main thread only, except GtkWheelWindow, which posts.
#pragma once

#include <memory>

#include "core/result.h"
#include "framework/app.h"
#include "quickdrop/monitor.h"

namespace pw::platform {

// The creation options of window "quickdrop".
fw::WindowConfig wheel_window_config();
// Transparency, all workspaces, pop-up level, no focus. Call before the
// window is first shown.
void configure_wheel_window(fw::Window& window);

class GtkWheelWindow : public quickdrop::WheelWindow {
 public:
  explicit GtkWheelWindow(fw::App& app) : app_(app) {}
  void show_at(double x, double y) override;
  void order_front() override;
  void hide() override;

 private:
  fw::App& app_;
};

// Creates "quickdrop-editor" when missing, sizes and places it on the
// pointer's monitor, shows and focuses it. Fails only when it cannot be made.
Result<void, std::string> present_editor_window(fw::App& app, quickdrop::Size requested);

}  // namespace pw::platform

// The drag monitor: while files are dragged with Shift held, the wheel opens
// under the pointer; it closes on Escape, when the pointer leaves it, or when
// the button comes up and the page does not claim the drop in time.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/app.h"
#include "core/result.h"
#include "quickdrop/quickdrop.h"

namespace pw::quickdrop {

inline constexpr int kWheelSize = 440;
inline constexpr double kWheelHalf = kWheelSize / 2.0;
inline constexpr double kLeaveDistance = 262;

struct InputState {
  bool left = false, shift = false, option = false, escape = false;
  double x = 0, y = 0;  // pointer, screen coordinates
};

// What the monitor sees of the desktop's drag and input devices.
class DragSource {
 public:
  virtual ~DragSource() = default;
  // Grows each time a drag takes the drag selection; 0 without one.
  virtual std::uint64_t change_count() = 0;
  // The files of the drag under way, in drag order.
  virtual std::vector<std::string> file_paths() = 0;
  virtual InputState input() = 0;
  // The part of the screen around (x, y) that windows may cover (the work
  // area of the pointer's monitor), in the pointer's coordinates; none when
  // it is not known.
  virtual std::optional<Rect> screen_area(double x, double y) {
    (void)x;
    (void)y;
    return std::nullopt;
  }
};

// The wheel window's native operations; each is posted to the main thread
// and returns at once.
class WheelWindow {
 public:
  virtual ~WheelWindow() = default;
  virtual void show_at(double x, double y) = 0;  // top-left corner, no focus
  virtual void order_front() = 0;
  virtual void hide() = 0;
};

// The wheel's top-left corner for a pointer at `pointer`: centred on it, and
// moved just enough to lie whole inside `area`, so no segment opens off the
// screen.
Point wheel_origin(Point pointer, const std::optional<Rect>& area);

struct MonitorDeps {
  AppContext& app;
  QuickDrop& state;
  DragSource& source;
  WheelWindow& window;
  std::function<void(int ms)> sleep;
};

// One turn of the monitor: a disabled or idle wait, or one whole press from
// button down to release. `last` is the change count sampled between presses.
void monitor_pass(MonitorDeps& deps, std::uint64_t& last);

// Starts the monitor on a detached thread that runs for the rest of the
// process. Fails only when the thread cannot be started.
Result<void, std::string> spawn_monitor(AppContext& app, std::shared_ptr<QuickDrop> state,
                                        std::shared_ptr<DragSource> source, std::shared_ptr<WheelWindow> window);

}  // namespace pw::quickdrop

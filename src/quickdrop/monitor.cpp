/*
 * Watches the pointer and the drag state on a detached thread and shows the Convert Wheel during a
 * shift-drag of files. spawn_monitor starts the thread, which calls monitor_pass forever. Each
 * pass either waits while the feature is off or no button is down, or follows one press of the
 * left button until it is released. last holds the drag source's change count from the end of the
 * previous pass, so only a drag that changed it since then opens the wheel.
 */
#include "quickdrop/monitor.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <system_error>
#include <thread>

using nlohmann::json;

namespace pw::quickdrop {

Point wheel_origin(Point pointer, const std::optional<Rect>& area) {
  Point origin{pointer.x - kWheelHalf, pointer.y - kWheelHalf};
  // The wheel is centred on the pointer and then clamped inside the area; an area narrower or
  // shorter than the wheel leaves it unclamped.
  if (!area || area->width < kWheelSize || area->height < kWheelSize) return origin;
  origin.x = std::clamp(origin.x, area->x, area->x + area->width - kWheelSize);
  origin.y = std::clamp(origin.y, area->y, area->y + area->height - kWheelSize);
  return origin;
}

void monitor_pass(MonitorDeps& d, std::uint64_t& last) {
  if (!d.state.enabled) {
    // Drags until now are not the wheel's; one that starts while we wait, once it is on, is.
    last = d.source.change_count();
    d.sleep(500);
    return;
  }
  InputState in = d.source.input();
  // With no button down, the current count is marked as seen, so drags that ended earlier never
  // open the wheel.
  if (!in.left) {
    last = d.source.change_count();
    d.sleep(120);
    return;
  }

  bool option = in.option;
  bool shown = false;
  double ox = 0, oy = 0;  // the origin we computed, not the window's frame
  double leave = kLeaveDistance;
  for (;;) {
    in = d.source.input();
    if (!in.left) break;
    bool showing = shown;
    // The wheel opens only while it is closed, for a drag whose change count moved since last,
    // with shift held and a payload built from the dragged paths.
    if (!shown && d.source.change_count() != last && in.shift) {
      if (auto payload = build_payload(d.app, d.source.file_paths())) {
        payload->tools = in.option;
        // claimed is cleared before the show event, so a claim made for an earlier wheel cannot
        // keep this one.
        d.state.claimed = false;
        (void)d.app.emit("quickdrop://show", json(to_json(*payload)));
        auto origin = wheel_origin({in.x, in.y}, d.source.screen_area(in.x, in.y));
        ox = origin.x;
        oy = origin.y;
        // A wheel kept on the screen is not centred on the pointer: the
        // pointer may go as far from its centre as it was, plus the margin.
        leave = std::max(kLeaveDistance,
                         std::hypot(in.x - (ox + kWheelHalf), in.y - (oy + kWheelHalf)) + kLeaveDistance - kWheelHalf);
        d.window.show_at(ox, oy);
        showing = true;
      }
    }
    // Until the wheel opens, the loop only polls every 16 ms.
    if (!showing) {
      d.sleep(16);
      continue;
    }
    // Only pressing the option key toggles the mode; holding it does not.
    if (in.option && !option) (void)d.app.emit("quickdrop://mode", json{{"toggle", true}});
    option = in.option;
    if (in.escape) {
      d.window.hide();
      shown = false;
    } else if (std::hypot(in.x - (ox + kWheelHalf), in.y - (oy + kWheelHalf)) > leave) {
      // Going farther than leave from the wheel's centre hides it; last is unchanged, so the wheel
      // can open again in the same hold if shift is still down.
      d.window.hide();
      shown = false;
    } else {
      shown = true;
    }
    d.sleep(16);
  }

  // After release, a shown wheel waits up to 20 × 25 ms = 500 ms for claimed to be set, and hides
  // if it never is.
  if (shown) {
    bool kept = false;
    for (int i = 0; i < 20 && !kept; ++i) {
      if (d.state.claimed) kept = true;
      else d.sleep(25);
    }
    if (!kept) d.window.hide();
  }
  // Marks this drag as seen so it cannot open the wheel in a later pass.
  last = d.source.change_count();
}

Result<void, std::string> spawn_monitor(AppContext& app, std::shared_ptr<QuickDrop> state,
                                        std::shared_ptr<DragSource> source, std::shared_ptr<WheelWindow> window) {
  try {
    // The thread captures app by reference and the rest through shared_ptr; it never ends, so app
    // must live for the rest of the process.
    std::thread([&app, state, source, window] {
      MonitorDeps deps{app, *state, *source, *window,
                       [](int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }};
      std::uint64_t last = source->change_count();
      for (;;) monitor_pass(deps, last);
    }).detach();
  } catch (const std::system_error& e) {
    // std::thread throws system_error when no thread can be started; that becomes a failed Result.
    return fail(std::string("the drag monitor could not start: ") + e.what());
  }
  return {};
}

}  // namespace pw::quickdrop

#include "quickdrop/monitor.h"

#include <chrono>
#include <cmath>
#include <system_error>
#include <thread>

using nlohmann::json;

namespace pw::quickdrop {

void monitor_pass(MonitorDeps& d, std::uint64_t& last) {
  if (!d.state.enabled) {
    d.sleep(500);
    last = d.source.change_count();
    return;
  }
  InputState in = d.source.input();
  if (!in.left) {
    last = d.source.change_count();
    d.sleep(120);
    return;
  }

  bool option = in.option;
  bool shown = false;
  double ox = 0, oy = 0;  // the origin we computed, not the window's frame
  for (;;) {
    in = d.source.input();
    if (!in.left) break;
    bool showing = shown;
    if (!shown && d.source.change_count() != last && in.shift) {
      if (auto payload = build_payload(d.app, d.source.file_paths())) {
        payload->tools = in.option;
        d.state.claimed = false;
        (void)d.app.emit("quickdrop://show", json(to_json(*payload)));
        ox = in.x - kWheelHalf;
        oy = in.y - kWheelHalf;
        d.window.show_at(ox, oy);
        showing = true;
      }
    }
    if (!showing) {
      d.sleep(16);
      continue;
    }
    if (in.option && !option) (void)d.app.emit("quickdrop://mode", json{{"toggle", true}});
    option = in.option;
    if (in.escape) {
      d.window.hide();
      shown = false;
    } else if (std::hypot(in.x - (ox + kWheelHalf), in.y - (oy + kWheelHalf)) > kLeaveDistance) {
      d.window.hide();
      shown = false;
    } else {
      shown = true;
    }
    d.sleep(16);
  }

  if (shown) {
    bool kept = false;
    for (int i = 0; i < 20 && !kept; ++i) {
      if (d.state.claimed) kept = true;
      else d.sleep(25);
    }
    if (!kept) d.window.hide();
  }
  last = d.source.change_count();
}

Result<void, std::string> spawn_monitor(AppContext& app, std::shared_ptr<QuickDrop> state,
                                        std::shared_ptr<DragSource> source, std::shared_ptr<WheelWindow> window) {
  try {
    std::thread([&app, state, source, window] {
      MonitorDeps deps{app, *state, *source, *window,
                       [](int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }};
      std::uint64_t last = source->change_count();
      for (;;) monitor_pass(deps, last);
    }).detach();
  } catch (const std::system_error& e) {
    return fail(std::string("the drag monitor could not start: ") + e.what());
  }
  return {};
}

}  // namespace pw::quickdrop

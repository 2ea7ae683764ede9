// Commands the end-to-end suite drives; only test builds carry them.
#include <condition_variable>
#include <mutex>
#include <sstream>
#include <thread>

#include "core/paths.h"
#include "framework/addons/global_shortcut.h"
#include "shell/shell.h"
#include "shell/tray.h"
#include "platform/windows.h"
#include "watch/watch.h"

using nlohmann::json;
using pw::Result;
using pw::fw::Invocation;
using pw::fw::Mode;

namespace pw::shell {

#ifdef PW_TEST_HOOKS
namespace {
using Reply = Result<json, std::string>;

// Holds the rename watch's arming at its gate while the suite looks.
struct ArmingGate {
  std::mutex mutex;
  std::condition_variable cv;
  bool hold = false, waiting = false;
  json armed = nullptr;
};
ArmingGate& arming_gate() {
  static auto* gate = new ArmingGate;
  return *gate;
}

// The bridge as the page meets it: answers, events, channels, bytes and
// the threads commands run on.
void add_bridge_probes(fw::AppBuilder& b) {
  b.command("echo", Mode::MainThread, [](Invocation& inv) -> Reply {
    auto value = fw::arg<json>(inv, "value");
    if (!value) return fail(value.error());
    return json{{"value", *value}, {"window", inv.window_label}};
  });
  b.command("test_pool", Mode::Pool, [](Invocation& inv) -> Reply {
    std::ostringstream id;
    id << std::this_thread::get_id();
    return json{{"onMainThread", inv.app->on_main_thread()}, {"thread", id.str()}};
  });
  b.command("test_emit", Mode::Async, [](Invocation& inv) -> Reply {
    auto event = fw::arg<std::string>(inv, "event");
    if (!event) return fail(event.error());
    auto r = inv.app->emit(*event, inv.args.value("payload", json(nullptr)));
    if (!r) return fail(r.error());
    return json(nullptr);
  });
  b.command("test_channel", Mode::Pool, [](Invocation& inv) -> Reply {
    auto channel = inv.app->channel_arg(inv, "onEvent");
    if (!channel) return fail(channel.error());
    auto count = fw::arg<unsigned>(inv, "count");
    if (!count) return fail(count.error());
    for (unsigned i = *count; i-- > 0;) (*channel)->send_at(i, json{{"n", i}});
    (*channel)->close();
    return json(nullptr);
  });
  b.command("test_bytes", Mode::Pool, [](Invocation& inv) -> Reply {
    auto mib = fw::arg<unsigned>(inv, "mib");
    if (!mib) return fail(mib.error());
    inv.responder.resolve_bytes(std::vector<uint8_t>(size_t(*mib) << 20, 0x5a));
    return json(nullptr);
  });
  // Answers after `ms` (with `value` when given) and keeps its invocation `holdMs` longer on the
  // worker, as a job that tidies up after its answer: the call outlives its window, and the worker
  // lets go of it last.
  b.command("test_slow_answer", Mode::Pool, [](Invocation& inv) -> Reply {
    auto ms = fw::arg<unsigned>(inv, "ms");
    if (!ms) return fail(ms.error());
    auto hold = fw::opt_arg<unsigned>(inv, "holdMs");
    if (!hold) return fail(hold.error());
    std::this_thread::sleep_for(std::chrono::milliseconds(*ms));
    json answer = {{"window", inv.window_label}};
    if (auto it = inv.args.find("value"); it != inv.args.end()) answer["value"] = *it;
    inv.responder.resolve(std::move(answer));
    std::this_thread::sleep_for(std::chrono::milliseconds(hold->value_or(0)));
    return json(nullptr);
  });
  b.command("test_body_size", Mode::MainThread, [](Invocation& inv) -> Reply {
    return json(inv.body ? inv.body->size() : 0);
  });
}

// The splash and the first screen.
void add_startup_probes(fw::AppBuilder& b) {
  b.command("test_release_splash", Mode::MainThread, [](Invocation& inv) -> Reply {
    auto& hooks = test_hooks();
    hooks.hold_splash = false;
    if (hooks.ready_reported()) show_first_screen(*inv.app, "release");
    return json{{"ready", hooks.ready_reported()}};
  });
  // Start-up on the app's own clock, all read in one turn of the main loop:
  // milliseconds since the splash fallback was set, what first showed "main"
  // and when (null before), and the windows as they are now.
  b.command("test_startup", Mode::MainThread, [](Invocation& inv) -> Reply {
    auto& hooks = test_hooks();
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                    hooks.fallback_armed)
                  .count();
    json shown = nullptr;
    if (!hooks.first_screen_cause.empty())
      shown = {{"cause", hooks.first_screen_cause}, {"ms", hooks.first_screen_ms}};
    fw::Window* main = inv.app->window("main");
    return json{{"ms", ms},
                {"shown", shown},
                {"mainVisible", main && main->visible()},
                {"splash", inv.app->window("splash") != nullptr}};
  });
  // How often a page reported ready: a reloaded page shows "main" again when it does.
  b.command("test_ready_reports", Mode::MainThread,
            [](Invocation&) -> Reply { return json(test_hooks().ready_reports); });
}

// Windows, the tray and global shortcuts as the desktop would see or use them.
void add_window_probes(fw::AppBuilder& b) {
  // What the window manager would show of a window.
  b.command("test_window_state", Mode::MainThread, [](Invocation& inv) -> Reply {
    auto label = fw::arg<std::string>(inv, "label");
    if (!label) return fail(label.error());
    fw::Window* w = inv.app->window(*label);
    if (!w) return json{{"exists", false}};
    auto s = platform::window_state(*w);
    json minimum = nullptr;
    if (s.minimum) minimum = {s.minimum->first, s.minimum->second};
    json maximizable = nullptr;
    if (s.maximizable) maximizable = *s.maximizable;
    return json{{"exists", true}, {"visible", w->visible()}, {"width", s.width}, {"height", s.height}, {"x", s.x},
                {"y", s.y}, {"resizable", s.resizable}, {"minimum", minimum}, {"maximizable", maximizable}};
  });
  // The user closing a window from its title bar.
  b.command("test_close_window", Mode::MainThread, [](Invocation& inv) -> Reply {
    auto label = fw::arg<std::string>(inv, "label");
    if (!label) return fail(label.error());
    fw::Window* w = inv.app->window(*label);
    if (!w) return fail("no window " + *label);
    std::string l = *label;
    // After the answer, so the page hears it before the window goes.
    inv.app->post([app = inv.app, l] {
      if (fw::Window* win = app->window(l)) platform::close_as_user(*win);
    });
    return json(nullptr);
  });
  // The user choosing a tray item (later, so the answer gets out first).
  b.command("test_tray_activate", Mode::MainThread, [](Invocation& inv) -> Reply {
    auto id = fw::arg<std::string>(inv, "id");
    if (!id) return fail(id.error());
    auto menu = tray(*inv.app);
    if (!menu || !menu->has(*id)) return fail("no tray item " + *id);
    inv.app->after(50, [menu, id = *id] { menu->activate(id); });
    return json(nullptr);
  });
  b.command("test_tray_state", Mode::MainThread, [](Invocation& inv) -> Reply {
    json out = json::object();
    if (auto menu = tray(*inv.app))
      for (const char* id : {"wheel", "login"})
        if (auto mark = menu->checked(id)) out[id] = *mark;
    return out;
  });
  // What the global-shortcut layer has bound.
  b.command("test_global_shortcuts", Mode::MainThread, [](Invocation& inv) -> Reply {
    auto keys = inv.app->state<fw::GlobalShortcuts>();
    if (!keys) return fail(std::string("no global shortcuts"));
    return json(keys->accelerators());
  });
}

// The rename watch's arming and the private temporary folder.
void add_watch_probes(fw::AppBuilder& b) {
  // {hold: true} makes the next arming wait at its gate, {hold: false} lets
  // it go; the answer says whether one waits and what the last one armed.
  b.command("test_watch_arming", Mode::MainThread, [](Invocation& inv) -> Reply {
    auto& gate = arming_gate();
    auto hooks = std::make_shared<watch::ArmingHooks>();
    hooks->before_walk = [&gate] {
      std::unique_lock lock(gate.mutex);
      gate.waiting = true;
      gate.cv.wait(lock, [&] { return !gate.hold; });
      gate.waiting = false;
    };
    hooks->armed = [&gate](std::size_t watched, std::size_t over_limit) {
      std::lock_guard lock(gate.mutex);
      gate.armed = {{"watched", watched}, {"overLimit", over_limit}};
    };
    inv.app->states().manage(hooks);  // the first one stays
    auto hold = fw::opt_arg<bool>(inv, "hold");
    if (!hold) return fail(hold.error());
    std::lock_guard lock(gate.mutex);
    if (*hold) {
      gate.hold = **hold;
      if (gate.hold) gate.armed = nullptr;
      gate.cv.notify_all();
    }
    return json{{"waiting", gate.waiting}, {"armed", gate.armed}};
  });
  b.command("test_private_temp", Mode::MainThread, [](Invocation&) -> Reply {
    auto dir = pw::private_temp_dir();
    if (!dir) return fail(dir.error());
    return json(dir->string());
  });
}

}  // namespace

void add_test_commands(fw::AppBuilder& b) {
  add_bridge_probes(b);
  add_startup_probes(b);
  add_window_probes(b);
  add_watch_probes(b);
}
#else
void add_test_commands(fw::AppBuilder&) {}
#endif

}  // namespace pw::shell

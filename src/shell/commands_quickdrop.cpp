/*
 * Wires the Convert Wheel into the shell. setup_quickdrop creates the wheel window and, on an X11
 * session with a usable drag source, starts the drag monitor. The commands let the page enable,
 * claim and dismiss the wheel, hand files to the main window or to the editor window, take the
 * pending editor job, and make batch folders. quickdrop_open_editor always does its work on the
 * main thread, posting it there from other threads and waiting for the answer. The tray toggle
 * saves the setting and emits an event, while the enable command sets the flag and the tray check
 * mark.
 */
#include "shell/commands_quickdrop.h"

#include <cstdio>
#include <future>

#include "core/session.h"
#include "framework/addons/store.h"
#include "shell/main_window.h"
#include "shell/tray.h"
#include "platform/drag_monitor.h"
#include "platform/wheel_window.h"
#include "quickdrop/monitor.h"
#include "quickdrop/quickdrop.h"

namespace fs = std::filesystem;
using nlohmann::json;
using pw::fw::App;
using pw::fw::Invocation;
using pw::fw::Mode;

namespace pw::shell {

namespace {

using Reply = Result<json, std::string>;
using quickdrop::QuickDrop;

App& gui(Invocation& inv) { return *static_cast<App*>(inv.app); }

// The error each QuickDrop command returns when that state was never registered.
std::string unmanaged(const std::string& command) {
  return "state not managed for field `state` on command `" + command +
         "`. You must call `.manage()` before using this command";
}

// Each call wraps the app in a fresh GtkWheelWindow, and per WheelWindow the operation is posted
// to the main thread.
void wheel_front(App& app) { platform::GtkWheelWindow(app).order_front(); }
void wheel_hide(App& app) { platform::GtkWheelWindow(app).hide(); }

// Returns the unmanaged-state error from the enclosing handler when QuickDrop is missing.
#define PW_QD_STATE(var, inv)                                        \
  auto var = gui(inv).state<QuickDrop>();                            \
  if (!var) return fail(unmanaged(inv.command))

Result<void, std::string> open_editor_on_main(App& app, const std::vector<std::string>& paths,
                                              const std::string& editor, const std::optional<std::string>& tab,
                                              const std::optional<std::string>& save_dir) {
  quickdrop::allow_paths(app, paths);
  auto state = app.state<QuickDrop>();
  if (state) quickdrop::store_edit(*state, {paths, editor, tab, save_dir});
  if (auto r = platform::present_editor_window(app, quickdrop::editor_size(editor, tab)); !r) return r;
  (void)app.emit("quickdrop://edit", nullptr);
  if (state) state->claimed = false;
  wheel_hide(app);
  return {};
}

}  // namespace

Result<void, std::string> quickdrop_open_editor(App& app, const std::vector<std::string>& paths,
                                                const std::string& editor, const std::optional<std::string>& tab,
                                                const std::optional<std::string>& save_dir) {
  // Called on the main thread, it runs directly; posting and waiting there would block the very
  // thread that must run the task.
  if (app.on_main_thread()) return open_editor_on_main(app, paths, editor, tab, save_dir);
  auto promise = std::make_shared<std::promise<Result<void, std::string>>>();
  auto answer = promise->get_future();
  // The arguments are copied into the task, and the caller blocks on `answer` until the main
  // thread has run it.
  app.post([&app, promise, paths, editor, tab, save_dir] {
    promise->set_value(open_editor_on_main(app, paths, editor, tab, save_dir));
  });
  // Once this copy is dropped, only the posted task owns the promise; if the task is destroyed
  // without running, get throws a broken-promise future_error.
  promise.reset();
  try {
    return answer.get();
  } catch (const std::future_error&) {
    return fail(std::string("the editor window could not be opened"));
  }
}

void quickdrop_toggle_from_tray(App& app) {
  auto item = app.state<TrayWheelItem>();
  if (!item) return;
  bool on = true;
  {
    std::lock_guard lock(item->mutex);
    // An unknown check state counts as on, and it is read under the item's lock.
    on = check_mark(*item).value_or(true);
  }
  if (auto state = app.state<QuickDrop>()) state->enabled = on;
  // If the store cannot be opened or saved, the flag and the event still change.
  if (auto store = fw::store::open(app, "settings.json"); store && *store) {
    (*store)->set("quickDropEnabled", on);
    (void)(*store)->save();
  }
  (void)app.emit("quickdrop-enabled-changed", on);
}

Result<void, std::string> setup_quickdrop(App& app, bool wheel_on) {
  auto state = app.state<QuickDrop>();
  if (!state) return fail(std::string("the Convert Wheel state is not registered"));
  // The flag and the wheel window are set up even when no monitor runs afterwards.
  state->enabled = wheel_on;
  auto window = app.create_window(platform::wheel_window_config());
  if (!window) return fail(window.error());
  platform::configure_wheel_window(**window);
  // XWayland shows only the drags of other X11 programs: on Wayland the
  // wheel would answer a few drags and miss the rest, so it stays off.
  if (session::current() == session::Kind::Wayland) {
    std::fprintf(stderr, "[plexiwander] drag monitor off: a Wayland session shows no program another's drags\n");
    return {};
  }
  auto source = platform::X11DragSource::open();
  if (!source) {
    // Without an X display (or XFixes) no drag can be seen; the rest of the
    // wheel still works for the rename cards.
    std::fprintf(stderr, "[plexiwander] drag monitor unavailable: no X11 display with XFixes\n");
    return {};
  }
  // After the window exists, starting the monitor thread is the only step that can still fail.
  return quickdrop::spawn_monitor(app, state, source, std::make_shared<platform::GtkWheelWindow>(app));
}

std::vector<CommandEntry> quickdrop_commands() {
  using fw::optional, fw::PathUse, fw::text;
  return {
      command("quickdrop_set_enabled", Mode::MainThread)
          .takes(fw::flag("enabled"))
          .runs([](Invocation& inv, bool enabled) -> Reply {
            PW_QD_STATE(state, inv);
            state->enabled = enabled;
            // Keeps the tray's check mark in line with the page's setting.
            if (auto item = gui(inv).state<TrayWheelItem>()) {
              std::lock_guard lock(item->mutex);
              set_check_quietly(*item, enabled);
            }
            return json(nullptr);
          }),
      command("quickdrop_claim", Mode::MainThread).runs([](Invocation& inv) -> Reply {
        PW_QD_STATE(state, inv);
        // Marked as claimed before the wheel is brought forward.
        state->claimed = true;
        wheel_front(gui(inv));
        return json(nullptr);
      }),
      command("quickdrop_dismiss", Mode::MainThread).runs([](Invocation& inv) -> Reply {
        PW_QD_STATE(state, inv);
        state->claimed = false;
        wheel_hide(gui(inv));
        return json(nullptr);
      }),
      command("quickdrop_open_in_app", Mode::MainThread)
          .takes(fw::paths("paths", PathUse::Read), optional(text("editor")), optional(text("tab")))
          .runs([](Invocation& inv, const std::vector<std::string>& paths, const std::optional<std::string>& editor,
                   const std::optional<std::string>& tab) -> Reply {
            PW_QD_STATE(state, inv);
            quickdrop::hand_to_main(gui(inv), *state, paths, editor, tab);
            show_main(gui(inv));
            wheel_hide(gui(inv));
            return json(nullptr);
          }),
      command("quickdrop_open_editor", Mode::MainThread)
          .takes(fw::paths("paths", PathUse::Read), text("editor"), optional(text("tab")),
                 optional(fw::path("saveDir", PathUse::Folder)))
          .runs([](Invocation& inv, const std::vector<std::string>& paths, const std::string& editor,
                   const std::optional<std::string>& tab, const std::optional<std::string>& save_dir) -> Reply {
            PW_QD_STATE(state, inv);
            auto r = quickdrop_open_editor(gui(inv), paths, editor, tab, save_dir);
            if (!r) return fail(r.error());
            return json(nullptr);
          }),
      command("quickdrop_take_edit", Mode::MainThread).answers("EditRequest | null").runs([](Invocation& inv) -> Reply {
        PW_QD_STATE(state, inv);
        auto request = quickdrop::take_edit(*state);
        if (!request) return json(nullptr);
        return json(quickdrop::to_json(*request));
      }),
      command("quickdrop_batch_dir", Mode::MainThread)
          .takes(fw::path("path", PathUse::Read), text("name"))
          .answers("string")
          .runs([](Invocation& inv, const std::string& path, const std::string& name) -> Reply {
            std::error_code ec;
            // Checked before batch_dir creates the folder. A failed check reads as missing, so the
            // folder is then allowed.
            bool existed = fs::exists(fs::path(path).parent_path() / name, ec);
            auto dir = quickdrop::batch_dir(path, name);
            if (!dir) return fail(dir.error());
            // The batch's outputs go into the folder made here beside the first
            // file; a folder that was there already gains nothing.
            if (!existed) gui(inv).fs_scope_allow(*dir);
            return json(*dir);
          }),
      // No folder to offer is an answer too, never a failure.
      command("quickdrop_drop_folder", Mode::Pool)
          .answers("string | null")
          .on_failure([](const std::string&) -> Reply { return json(nullptr); })
          .runs([](Invocation&) -> Reply {
            auto dir = platform::drop_folder();
            return dir ? json(*dir) : json(nullptr);
          }),
  };
}

}  // namespace pw::shell

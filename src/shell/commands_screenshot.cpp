/*
 * Wires the screenshot module into the running app. It manages the Screenshots state and a
 * CaptureHooks set whose capture, editor and notice steps use this desktop. It builds the
 * global-shortcut add-on that maps a pressed shortcut's id back to a capture mode, and it fills
 * the tray's capture items with their accelerators. Shortcut texts are read from
 * "screenshotShortcuts" in settings.json and registered through AddonKeys, whose answered ids are
 * the ones the add-on reports on a press. An edited capture comes back through
 * screenshot_open_in_app, which queues it in the shared opened-files state and emits
 * "files-opened" for the main window.
 */
#include "shell/commands_screenshot.h"

#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>

#include "framework/addons/global_shortcut.h"
#include "framework/addons/store.h"
#include "shell/commands_quickdrop.h"
#include "commands/opened_files.h"
#include "shell/main_window.h"
#include "shell/tray.h"
#include "core/session.h"
#include "platform/notice.h"
#include "platform/portal_screenshot.h"
#include "platform/screen_capture.h"
#include "screenshot/capture.h"
#include "screenshot/screenshot.h"
#include "screenshot/shortcuts.h"

namespace fs = std::filesystem;
using nlohmann::json;
using pw::fw::Invocation;
using pw::fw::Mode;

namespace pw::shell {

namespace {

using Reply = Result<json, std::string>;
using screenshot::Screenshots;

// Views the invocation's app as the AppContext that the screenshot and opened-files calls take.
AppContext& ctx(Invocation& inv) { return *static_cast<AppContext*>(inv.app); }

// The global-shortcut add-on as the apply step sees it: texts go through
// the add-on's own parser.
class AddonKeys : public screenshot::ShortcutKeys {
 public:
  // keys_ is null when the global-shortcut state is not managed. In that case unregister_all does
  // nothing, and register_text still parses first, so a malformed text reports its parse error
  // rather than the missing add-on.
  explicit AddonKeys(std::shared_ptr<fw::GlobalShortcuts> keys) : keys_(std::move(keys)) {}
  void unregister_all() override {
    if (keys_) keys_->unregister_all();
  }
  Result<std::uint32_t, std::string> register_text(const std::string& text) override {
    auto key = fw::parse_hotkey(text);
    if (!key) return fail(key.error());
    if (!keys_) return fail(std::string("global shortcuts are not available"));
    auto r = keys_->register_hotkey(*key);
    if (!r) return fail(r.error());
    // The parsed key's id is what the add-on later passes to the handler in
    // screenshot_shortcut_addon, and Screenshots::mode_for maps that id back to a mode.
    return key->id;
  }

 private:
  std::shared_ptr<fw::GlobalShortcuts> keys_;
};

// Answers whether a capture was written to png. The Wayland branch reduces the portal's Result to
// ok(), and its flag is true for every mode except Screen.
Result<bool, std::string> capture_to(screenshot::Mode mode, const fs::path& png) {
  // On Wayland only the desktop may read the screen: its portal's own
  // dialog lets the user pick the area or the window.
  if (session::current() == session::Kind::Wayland)
    return platform::portal_screenshot(mode != screenshot::Mode::Screen, png).ok();
  // The tray menu vanishes before a grab of what lies under it.
  if (mode == screenshot::Mode::Screen) std::this_thread::sleep_for(std::chrono::milliseconds(150));
  // Every other session grabs through X11, and capture_with applies the mode's area or window
  // choice to that grab.
  platform::X11CaptureScreen screen;
  return screenshot::capture_with(screen, mode, png);
}

// The Convert Wheel's editor window, which screenshots share.
Result<void, std::string> open_editor_window(AppContext& context, const screenshot::EditorJob& job) {
  // The editor hand-off needs the full fw::App. A context that is not one fails with "no
  // application" instead of opening anything.
  auto* app = dynamic_cast<fw::App*>(&context);
  if (!app) return fail(std::string("no application"));
  return quickdrop_open_editor(*app, job.paths, job.editor, job.tab, job.save_dir);
}

// Null when Screenshots is not managed; every caller in this file returns early on null.
std::shared_ptr<Screenshots> screenshots(AppContext& app) { return app.state<Screenshots>(); }

}  // namespace

fw::Addon screenshot_shortcut_addon() {
  // The handler sees every event of every registered shortcut. Only presses start a capture, and
  // an id that Screenshots has no mode for is ignored.
  return fw::global_shortcut_addon([](fw::App& app, std::uint32_t id, fw::ShortcutState state) {
    if (state != fw::ShortcutState::Pressed) return;
    auto shots = screenshots(app);
    if (!shots) return;
    if (auto mode = shots->mode_for(id)) screenshot::capture(app, *mode);
  });
}

void manage_screenshot_states(fw::AppBuilder& builder) {
  // screenshot::capture finds both of these as managed state. tell_user turns a capture failure
  // into a desktop notice titled "Screenshot not taken".
  builder.manage(std::make_shared<Screenshots>());
  auto hooks = std::make_shared<screenshot::CaptureHooks>();
  hooks->capture_to = capture_to;
  hooks->open_editor = open_editor_window;
  hooks->tell_user = [](const std::string& text) { platform::show_notice("Screenshot not taken", text); };
  builder.manage(hooks);
}

// Builds one setter per capture mode whose tray item exists; a menu that lacks "shot" items gives
// fewer than three. Example: text "Ctrl+Shift+4" parses to a key whose accelerator is shown, while
// nullopt or an unparsable text clears the accelerator.
void screenshot_set_tray_items(fw::App& app) {
  auto shots = screenshots(app);
  if (!shots) return;
  auto menu = tray(app);
  std::vector<screenshot::TrayItem> items;
  for (auto mode : {screenshot::Mode::Area, screenshot::Mode::Window, screenshot::Mode::Screen}) {
    std::string id(screenshot::tray_id(mode));
    if (!menu || !menu->has(id)) continue;
    // The menu pointer and id are captured by value, so the setter stays usable after this
    // function returns.
    items.push_back({mode, [menu, id](const std::optional<std::string>& text) {
                       std::optional<std::string> accel;
                       if (text)
                         if (auto key = fw::parse_hotkey(*text)) accel = key->accelerator;
                       menu->set_accelerator(id, accel);
                     }});
  }
  screenshot::set_tray_items(*shots, std::move(items));
}

// When the store cannot be opened, value stays empty and screenshot::saved gets nothing. Answers
// the names of the modes that failed, or none when Screenshots is not managed.
std::vector<std::string> screenshot_shortcuts_apply(fw::App& app) {
  auto shots = screenshots(app);
  if (!shots) return {};
  std::optional<json> value;
  if (auto store = fw::store::open(app, "settings.json")) value = (*store)->get("screenshotShortcuts");
  AddonKeys keys(app.state<fw::GlobalShortcuts>());
  return screenshot::apply_shortcuts(*shots, screenshot::saved(value), keys);
}

// Each name is escaped by json::dump. For example {"area","screen"} gives ["area", "screen"], and
// an empty list gives [].
std::string quoted_list(const std::vector<std::string>& names) {
  std::string out = "[";
  for (size_t i = 0; i < names.size(); ++i) out += (i ? ", " : "") + json(names[i]).dump();
  return out + "]";
}

void screenshot_apply_at_setup(fw::App& app) {
  auto failed = screenshot_shortcuts_apply(app);
  if (!failed.empty())
    std::fprintf(stderr, "[plexiwander] screenshot shortcuts not registered: %s\n", quoted_list(failed).c_str());
}

bool screenshot_from_tray(fw::App& app, const std::string& id) { return screenshot::capture_from_tray(app, id); }

Result<void, std::string> screenshot_open_in_app(AppContext& app, const fs::path& path,
                                                 std::span<const std::uint8_t> bytes, const std::string& save_dir,
                                                 const std::function<void()>& show_main) {
  // A rejected edit ends the call before any scope or shared state is touched.
  auto accepted = screenshot::accept_edit(path, bytes);
  if (!accepted) return fail(accepted.error());
  // Outputs go to the folder the capture was to be saved in; one the page may not write to (or that is gone)
  // becomes the screenshot folder of now, so the capture is still handed over.
  std::error_code ec;
  // ec keeps is_directory from throwing. Example: save_dir "" falls back to the current screenshot
  // folder, and so does an existing folder that the file scope does not allow.
  const std::string home = !save_dir.empty() && fs::is_directory(save_dir, ec) && app.fs_scope_allows(save_dir)
                               ? save_dir
                               : screenshot::save_dir().string();
  // The page refers to the capture by the path it was given.
  std::string key = path.string();
  // Both scopes must allow the capture so the page can load it as an asset and read it as a file.
  app.asset_scope_allow(path);
  app.fs_scope_allow(path);
  // Each shared state is locked by its own mutex, and a missing state is skipped. The capture can
  // therefore be queued without a home, or given a home without being queued.
  if (auto homes = app.state<commands::opened_files::OpenedHomes>()) {
    std::lock_guard lock(homes->mutex);
    homes->homes[key] = home;
  }
  if (auto files = app.state<commands::opened_files::OpenedFiles>()) {
    std::lock_guard lock(files->mutex);
    files->paths.push_back(key);
  }
  (void)app.emit("files-opened", nullptr);
  if (show_main) show_main();
  return {};
}

std::vector<CommandEntry> screenshot_commands() {
  using fw::PathUse;
  return {
      command("screenshot_capture", Mode::MainThread)
          .takes(fw::one_of("mode", "ScreenshotMode", screenshot::mode_names()))
          .runs([](Invocation& inv, const std::string& mode) -> Reply {
            // one_of already limits mode to known names. If mode_from_name still finds none,
            // nothing is captured, and the answer is null either way.
            if (auto m = screenshot::mode_from_name(mode)) screenshot::capture(ctx(inv), *m);
            return json(nullptr);
          }),
      command("screenshot_discard", Mode::MainThread)
          .takes(fw::path("path", PathUse::Write))
          .runs([](Invocation&, const std::string& path) -> Reply {
            screenshot::discard(path);
            return json(nullptr);
          }),
      // saveDir is checked by the body, which falls back to a folder of its own, also for none, rather than
      // lose the capture.
      command("screenshot_open_in_app", Mode::MainThread)
          .takes(fw::path("path", PathUse::Write), fw::bytes("bytes"), fw::optional(fw::text("saveDir")))
          .runs([](Invocation& inv, const std::string& path, const std::vector<std::uint8_t>& bytes,
                   const std::optional<std::string>& save_dir) -> Reply {
            // Captured by the show_main lambda, which brings the main window forward after a
            // successful hand-over.
            fw::App* app = inv.app;
            auto r = screenshot_open_in_app(ctx(inv), path, bytes, save_dir.value_or(""), [app] { show_main(*app); });
            if (!r) return fail(r.error());
            return json(nullptr);
          }),
      // The names of the modes whose shortcut could not be set.
      command("screenshot_shortcuts_apply", Mode::MainThread)
          .answers("ScreenshotMode[]")
          .runs([](Invocation& inv) -> Reply { return json(screenshot_shortcuts_apply(*inv.app)); }),
      command("screenshot_shortcuts_suspend", Mode::MainThread).runs([](Invocation& inv) -> Reply {
        // Leaves no global shortcut registered. This command itself registers nothing again;
        // screenshot_shortcuts_apply is the call that registers the saved ones.
        if (auto keys = inv.app->state<fw::GlobalShortcuts>()) keys->unregister_all();
        return json(nullptr);
      }),
      command("screenshot_open_keyboard_settings", Mode::MainThread).runs([](Invocation&) -> Reply {
        platform::open_keyboard_settings();
        return json(nullptr);
      }),
  };
}

}  // namespace pw::shell

#include "shell/shell.h"

#include <gio/gio.h>

#include <atomic>
#include <cstdio>
#include <future>
#include <optional>
#include <system_error>
#include <thread>

#include "converters/transcribe/transcribe.h"
#include "core/session.h"
#include "framework/addons/autostart.h"
#include "framework/addons/fs.h"
#include "framework/appearance.h"
#include "framework/addons/store.h"
#include "shell/commands_quickdrop.h"
#include "shell/commands_screenshot.h"
#include "commands/opened_files.h"
#include "shell/shell_model.h"
#include "shell/tray.h"
#include "menu_icons/menu_icons.h"
#include "platform/clipboard.h"
#include "platform/notice.h"
#include "platform/print.h"
#include "platform/sound.h"
#include "platform/windows.h"
#include "sidecar/tools.h"
#include "telemetry/telemetry.h"
#include "update/updater.h"
#include "watch/rename.h"
#include "watch/watch.h"

namespace fs = std::filesystem;
using nlohmann::json;
using pw::fw::App;
using pw::fw::Window;

namespace pw::shell {

namespace {

constexpr const char* kSettings = "settings.json";
std::atomic<bool> ONBOARDING_LAYOUT{false};

void log_line(const std::string& s) { std::fprintf(stderr, "[plexiwander] %s\n", s.c_str()); }

std::shared_ptr<fw::store::Store> settings(App& app) {
  auto s = fw::store::open(app, kSettings);
  return s ? *s : nullptr;
}

// The two layouts of "main": onboarding's fixed one and the usual one.
constexpr platform::Layout kOnboardingLayout{760, 640, 760, 640, true};
constexpr platform::Layout kMainLayout{1440, 720, 1180, 620, false};

void show_background_notice() {
  platform::show_notice("Still running in the tray",
                        "Plexiwander keeps the convert wheel running in the tray. Reopen the window from the tray "
                        "icon or by starting Plexiwander again, and quit with Ctrl+Q or from that menu. You can "
                        "change this in Settings > Behavior.");
}

// Closing "main" hides it unless the user turned that off.
void on_main_close_requested(App& app, fw::RunEvent& event) {
  auto store = settings(app);
  if (!keep_running_in_background(store.get())) return;
  event.prevented = true;
  if (Window* main = app.window("main")) main->hide();
  if (!store || background_notice_shown(store.get())) return;
  store->set("backgroundNoticeShown", true);
  (void)store->save();
  show_background_notice();
}

void emit_quietly(App& app, const char* event, const json& payload) { (void)app.emit(event, payload); }

// ---- the rename watch's desktop pieces ----

constexpr int kCardSize = 440;
constexpr int kCardMargin = 24;

// Top-right corner of the primary monitor's work area, raised but never
// focused: the user is typing in the file manager. No window, no move.
void place_card_window(App& app) {
  if (Window* w = app.window("quickdrop")) {
    w->load_page();
    platform::show_in_top_right(*w, kCardSize, kCardMargin);
  }
}

// How the back end reads settings (the rename watch, transcription):
// through the store, so a value the page has just set counts before it
// reaches the file.
void install_settings_reader(App& app) {
  auto reader = std::make_shared<SettingsReader>();
  reader->get = [&app](const std::string& key) -> std::optional<json> {
    auto store = settings(app);
    if (!store) return std::nullopt;
    return store->get(key);
  };
  app.states().manage(reader);
}

void install_watch_hooks(App& app) {
  auto card = std::make_shared<watch::CardWindow>();
  card->show_top_right = [&app] { app.post([&app] { place_card_window(app); }); };
  app.states().manage(card);
  auto sound = std::make_shared<watch::DoneSound>();
  sound->play = platform::play_complete_sound;
  app.states().manage(sound);
}

void start_rename_watch(App& app) {
  try {
    auto r = watch::rename_watch_apply(app);
    if (!r) log_line("rename watch did not start: " + r.error());
  } catch (...) {
    log_line("rename watch panicked; continuing without it");
  }
}

}  // namespace

TestHooks& test_hooks() {
  static TestHooks hooks;
  return hooks;
}

// ---- windows ----

void startup_ready(App& app) {
  auto& hooks = test_hooks();
  if (hooks.ignore_ready) return;
  ++hooks.ready_reports;
  if (hooks.hold_splash) return;
  show_first_screen(app, "ready");
}

void show_first_screen(App& app, std::string_view cause) {
  if (auto& hooks = test_hooks(); hooks.first_screen_cause.empty()) {
    hooks.first_screen_cause = cause;
    hooks.first_screen_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::chrono::steady_clock::now() - hooks.fallback_armed)
                                .count();
  }
  show_main(app);
  if (Window* splash = app.window("splash")) splash->close();
  Window* main = app.window("main");
  auto load_wheel = [&app] {
    if (Window* wheel = app.window("quickdrop")) wheel->load_page();
  };
  if (main) main->after_next_draw(load_wheel);
  else load_wheel();
}

void set_onboarding_window(App& app, bool active) {
  if (ONBOARDING_LAYOUT.exchange(active) == active) return;
  if (Window* main = app.window("main")) platform::apply_layout(*main, active ? kOnboardingLayout : kMainLayout);
}

// ---- printing ----

namespace {

Result<bool, std::string> print_on_main(App& app, const std::string& path) {
  return platform::print_pdf_with_dialog(app.window("main"), path);
}

}  // namespace

Result<bool, std::string> print_pdf(App& app, const std::string& path) {
  if (app.on_main_thread()) return print_on_main(app, path);
  // The job answers through the promise; a job dropped unrun (shutting
  // down) breaks it.
  auto promise = std::make_shared<std::promise<Result<bool, std::string>>>();
  auto answer = promise->get_future();
  app.post([&app, promise, path] { promise->set_value(print_on_main(app, path)); });
  promise.reset();
  try {
    return answer.get();
  } catch (const std::future_error&) {
    return fail(std::string("The print panel closed unexpectedly."));
  }
}

void haptic(const std::string&) {
  // No haptic feedback on Linux desktops.
}

// ---- tray ----

void tray_set_launch_at_login(App& app, bool enabled) {
  auto item = app.state<TrayLoginItem>();
  if (!item) return;
  std::lock_guard lock(item->mutex);
  set_check_quietly(*item, enabled);
}

std::filesystem::path login_program() {
  std::error_code ec;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return update::launch_program(update::default_config(exe.parent_path()), exe);
}

void login_from_tray(App& app) {
  auto item = app.state<TrayLoginItem>();
  if (!item) return;
  std::unique_lock lock(item->mutex, std::try_to_lock);
  if (!lock.owns_lock()) return;  // a change is already under way
  bool wanted = check_mark(*item).value_or(false);
  auto r = wanted ? fw::autostart_enable(login_program()) : fw::autostart_disable();
  if (!r) {
    log_line("login item not changed: " + r.error());
    set_check_quietly(*item, !wanted);
    return;
  }
  if (auto store = settings(app)) {
    store->set("launchAtLogin", wanted);
    (void)store->save();
  }
  emit_quietly(app, "launch-at-login-changed", wanted);
}

void on_tray_menu(App& app, const std::string& id) {
  switch (tray_action(id)) {
    case TrayAction::ShowMain:
      show_main(app);
      break;
    case TrayAction::Capture:
      screenshot_from_tray(app, id);
      break;
    case TrayAction::Follow:
      if (!g_app_info_launch_default_for_uri(kFollowUrl, nullptr, nullptr)) log_line("could not open the link");
      break;
    case TrayAction::Review:
      show_main(app);
      emit_quietly(app, "open-review", nullptr);
      break;
    case TrayAction::Settings:
      show_main(app);
      emit_quietly(app, "open-settings", nullptr);
      break;
    case TrayAction::ToggleWheel:
      quickdrop_toggle_from_tray(app);
      break;
    case TrayAction::ToggleLogin:
      login_from_tray(app);
      break;
    case TrayAction::Quit:
      app.exit(0);
      break;
    case TrayAction::None:
      break;
  }
}

// ---- run events ----

void handle_opened_urls(App& app, const std::vector<std::string>& urls) {
  for (const auto& url : urls) {
    if (!is_app_link(url)) continue;
    show_main(app);
    break;
  }
  auto paths = opened_file_paths(urls);
  if (paths.empty()) return;
  for (const auto& p : paths) {
    app.asset_scope_allow(p);
    app.fs_scope_allow(p);
  }
  if (auto files = app.state<commands::opened_files::OpenedFiles>()) {
    std::lock_guard lock(files->mutex);
    files->paths.insert(files->paths.end(), paths.begin(), paths.end());
  }
  emit_quietly(app, "files-opened", nullptr);
}

void on_second_launch(App& app, const fw::SecondLaunch& launch) {
  if (launch.urls.empty()) {
    show_main(app);  // a plain launch stands for a click on the launcher: reopen
    return;
  }
  handle_opened_urls(app, launch.urls);
}

void on_run_event(App& app, fw::RunEvent& event) {
  using Kind = fw::RunEvent::Kind;
  switch (event.kind) {
    case Kind::WindowCloseRequested:
      if (event.label == "main") on_main_close_requested(app, event);
      break;
    case Kind::ExitRequested:
    case Kind::Exit:
      fw::store::flush_all(app);
      break;
    default:
      break;
  }
}

// ---- setup ----

Result<void, std::string> setup_app(App& app) {
  // Nothing a page writes is ever run: the folders tool lookup runs
  // programs from stay out of the file scope, before any page can ask.
  for (const auto& folder : managed_tool_folders(app)) {
    app.fs_scope_deny(folder);
    fw::file_scope(app)->deny(folder);
  }

  // Transcript outputs follow the cached helper status; warming it here
  // spares the first get_output_formats the wait.
  install_transcription_availability(app);
  try {
    std::thread([&app] { (void)transcribe_status(app); }).detach();
  } catch (const std::system_error& e) {
    return fail(std::string("the transcription status thread could not start: ") + e.what());
  }

  // Crash reports follow the setting.
  auto store = settings(app);
  telemetry::ENABLED = telemetry_enabled(store.get());
  if (auto client = telemetry::current(); client && telemetry::ENABLED) client->send_pending_async();

  // The main window and its icon.
  Window* main = app.window("main");
  if (!main) return fail(std::string("main window not found"));
  if (!platform::set_icon(*main, pw::menu_icons::app_icon_png()))
    return fail(std::string("the main window icon could not be decoded"));

  // Onboarding layout while onboarding is due; either way the window
  // starts inside the work area of its monitor.
  if (onboarding_due(store.get())) set_onboarding_window(app, true);
  else platform::keep_inside_work_area(*main, kMainLayout.min_width, kMainLayout.min_height);

  // Splash fallback: the page normally reports ready well before this.
  test_hooks().fallback_armed = std::chrono::steady_clock::now();
  app.after(8000, [&app] {
    if (test_hooks().hold_splash) return;
    if (!app.window("splash")) return;
    show_first_screen(app, "fallback");
  });

  // Closing "main" is handled in on_run_event.

  // The tray menu and its state objects; its pictures follow the
  // desktop's appearance.
  bool wheel_on = quick_drop_enabled(store.get());
  bool login_on = launch_at_login_setting(store.get()).value_or(false);
  auto choose = [&app](const std::string& id) { on_tray_menu(app, id); };
  if (auto r = build_tray(app, wheel_on, login_on, choose); !r) return r;
  // The capture items show the saved shortcuts.
  screenshot_set_tray_items(app);
  // The Convert Wheel's flag, window "quickdrop" and drag monitor.
  if (auto r = setup_quickdrop(app, wheel_on); !r) return r;

  install_settings_reader(app);
  // The rename watch; setup goes on without it.
  install_watch_hooks(app);
  start_rename_watch(app);

  // The screenshot shortcuts; setup goes on without them.
  screenshot_apply_at_setup(app);

  platform::install_clipboard(app);
  return {};
}

}  // namespace pw::shell

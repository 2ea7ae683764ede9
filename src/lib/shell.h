// The running shell: windows, tray, run events and the commands that need
// the display. Everything here runs on the main thread unless it says so.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/result.h"
#include "framework/app.h"
#include "framework/addons/single_instance.h"

typedef struct _GtkWidget GtkWidget;

namespace pw::shell {

// The tray's check items, registered once the menu exists.
struct TrayCheckItem {
  std::mutex mutex;
  GtkWidget* item = nullptr;
  unsigned long handler = 0;
};
struct TrayWheelItem : TrayCheckItem {};
struct TrayLoginItem : TrayCheckItem {};

// Items whose icon follows the light or dark appearance.
struct MenuIcons {
  std::mutex mutex;
  std::vector<std::pair<std::string, GtkWidget*>> items;
};

// Sets a check mark from code without running the item's handler.
void set_check_quietly(TrayCheckItem& item, bool checked);

Result<void, std::string> setup_app(fw::App& app);
void on_run_event(fw::App& app, fw::RunEvent& event);
// A later launch of the program reached this one.
void on_second_launch(fw::App& app, const fw::SecondLaunch& launch);
// Links of our scheme bring "main" forward; file: URLs are queued.
void handle_opened_urls(fw::App& app, const std::vector<std::string>& urls);
void on_tray_menu(fw::App& app, const std::string& id);
void login_from_tray(fw::App& app);
// What launch at login starts: the copy a self-update made current, else
// this executable.
std::filesystem::path login_program();
// The built tray item `id`, or null.
GtkWidget* tray_item(fw::App& app, const std::string& id);

void show_main(fw::App& app);
void startup_ready(fw::App& app);
void set_onboarding_window(fw::App& app, bool active);
// Either layout is centred in the work area of the window's monitor and
// kept inside it.
void apply_onboarding_window(fw::Window& window, bool active);
// Limits "main" to the work area of its monitor and centres it there.
void keep_main_inside_work_area(fw::Window& window);
Result<bool, std::string> print_pdf(fw::App& app, const std::string& path);
void tray_set_launch_at_login(fw::App& app, bool enabled);
void haptic(const std::string& pattern);

namespace menu_icons {
void remember(fw::App& app, std::vector<std::pair<std::string, GtkWidget*>> items);
void refresh(fw::App& app);
}  // namespace menu_icons

// Test builds: hooks the end-to-end suite drives.
struct TestHooks {
  bool hold_splash = false;   // startup_ready only records readiness
  bool ignore_ready = false;  // startup_ready does nothing (the 8 s fallback acts)
  bool ready_reported = false;
  std::string crash;          // "before-setup", "after-setup", "exception"
};
TestHooks& test_hooks();
void add_test_commands(fw::AppBuilder& builder);

}  // namespace pw::shell

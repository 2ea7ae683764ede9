// The running shell: setup, run events, the tray's actions and the commands
// that act on the shell's windows. Everything here runs on the main thread
// unless it says so; the GTK work is the platform layer's.
#pragma once

#include <array>
#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "framework/app.h"
#include "framework/addons/single_instance.h"
#include "shell/main_window.h"

namespace pw::shell {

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

void startup_ready(fw::App& app);
// The splash gives way to "main"; the Convert Wheel's page loads once
// "main" has drawn, so its web process does not slow the first screen.
// `cause` ("ready", "fallback", "release") is what the test hooks record.
void show_first_screen(fw::App& app, std::string_view cause);
void set_onboarding_window(fw::App& app, bool active);
// From any thread: the dialog runs on the main thread.
Result<bool, std::string> print_pdf(fw::App& app, const std::string& path);
void tray_set_launch_at_login(fw::App& app, bool enabled);
// The patterns the page asks for; Linux desktops play none.
inline constexpr std::array<std::string_view, 2> kHapticPatterns = {"detent", "limit"};
void haptic(const std::string& pattern);

// Test builds: hooks the end-to-end suite drives.
struct TestHooks {
  bool hold_splash = false;   // startup_ready only records readiness
  bool ignore_ready = false;  // startup_ready does nothing (the 8 s fallback acts)
  int ready_reports = 0;      // every page load of "main" reports once
  bool ready_reported() const { return ready_reports > 0; }
  std::string crash;          // "before-setup", "after-setup", "exception"
  // The app's own clock for the first screen, so a test need not guess from
  // its wall time how far start-up got.
  std::chrono::steady_clock::time_point fallback_armed{};  // when the 8 s fallback was set
  std::string first_screen_cause;                          // empty until "main" first shows
  long long first_screen_ms = -1;                          // since fallback_armed
};
TestHooks& test_hooks();
void add_test_commands(fw::AppBuilder& builder);

}  // namespace pw::shell

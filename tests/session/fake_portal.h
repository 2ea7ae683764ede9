// A stand-in for xdg-desktop-portal on a private session bus: the Settings
// interface (org.freedesktop.appearance color-scheme) and the Screenshot
// interface, answering from the calling thread's main loop.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include <gio/gio.h>

namespace pw::test {

class FakePortal {
 public:
  // Starts the bus (DBUS_SESSION_BUS_ADDRESS points at it from now on) and
  // takes the portal's name. Call before anything asks for the session bus.
  FakePortal();
  ~FakePortal();

  bool ready() const { return connection_ != nullptr; }

  // The color-scheme Read answers, and a change announced to listeners.
  void set_color_scheme(std::uint32_t value, bool announce);
  // What Screenshot answers: the file behind its uri, or a cancel (response 1).
  void set_screenshot(std::filesystem::path file) { screenshot_ = std::move(file); }
  void cancel_screenshots() { screenshot_.clear(); }

  int screenshot_calls = 0;
  bool last_interactive = false;

 private:
  static void on_call(GDBusConnection*, const char*, const char*, const char*, const char*, GVariant*,
                      GDBusMethodInvocation*, void*);
  GTestDBus* bus_ = nullptr;
  static inline GTestDBus* at_exit_ = nullptr;  // the bus stopped when the process ends
  GDBusConnection* connection_ = nullptr;
  unsigned registrations_[2] = {0, 0};
  std::uint32_t color_scheme_ = 0;
  std::filesystem::path screenshot_;
};

// Runs the default main context until `done` says so or `seconds` pass.
bool pump_until(const std::function<bool()>& done, double seconds = 5);

}  // namespace pw::test

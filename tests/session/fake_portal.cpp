/*
 * Runs a private D-Bus daemon through GTestDBus, takes the name org.freedesktop.portal.Desktop on
 * its own connection and exports the Settings and Screenshot interfaces from `kXml` at
 * /org/freedesktop/portal/desktop. Every method call goes to `on_call`, with the FakePortal as
 * user data. Settings Read answers `color_scheme_`, which `set_color_scheme` changes and may
 * announce with SettingChanged. Screenshot replies with a request path and then emits Response on
 * it, with the configured file's uri or a cancel. Replies are dispatched on the main context,
 * which test code drives with `pump_until`.
 */
#include "fake_portal.h"

#include <gio/gio.h>

#include <chrono>
#include <cstdlib>
#include <functional>

namespace pw::test {

namespace {

// The constructor registers `node->interfaces[0]` and `[1]` in turn, so both interfaces share the
// same vtable and the same object path.
constexpr const char* kXml = R"(<node>
  <interface name="org.freedesktop.portal.Settings">
    <method name="Read"><arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="v" direction="out"/></method>
    <signal name="SettingChanged"><arg type="s"/><arg type="s"/><arg type="v"/></signal>
    <property name="version" type="u" access="read"/>
  </interface>
  <interface name="org.freedesktop.portal.Screenshot">
    <method name="Screenshot"><arg type="s" direction="in"/><arg type="a{sv}" direction="in"/><arg type="o" direction="out"/></method>
    <property name="version" type="u" access="read"/>
  </interface>
</node>)";

// Answers 2 for every property read on either interface, whatever property name is asked for.
GVariant* get_version(GDBusConnection*, const char*, const char*, const char*, const char*, GError**, gpointer) {
  return g_variant_new_uint32(2);
}

// The request object the caller expects: its unique name without the colon,
// dots as underscores, then the token it chose.
std::string request_path(const char* sender, const std::string& token) {
  // Example: sender ":1.42" with token "t" gives "/org/freedesktop/portal/desktop/request/1_42/t".
  std::string s = sender[0] == ':' ? sender + 1 : sender;
  for (char& c : s)
    if (c == '.') c = '_';
  return "/org/freedesktop/portal/desktop/request/" + s + "/" + token;
}

}  // namespace

FakePortal::FakePortal() {
  // GTestDBus clears DISPLAY as well; the GTK cases still need theirs.
  const char* display = std::getenv("DISPLAY");
  // The value is copied because the pointer from getenv may not stay valid once the environment
  // changes.
  const std::string kept = display ? display : "";
  bus_ = g_test_dbus_new(G_TEST_DBUS_NONE);
  g_test_dbus_up(bus_);
  if (display) ::setenv("DISPLAY", kept.c_str(), 1);
  // GLib's watcher stops the daemon when this process ends, but only once it
  // has read the daemon's pid; on a busy machine a short test can end first,
  // and the daemon then keeps the test's output open for good.
  at_exit_ = bus_;
  // The function-local static means the atexit handler is installed once for the process; it then
  // stops whichever bus `at_exit_` names when the process ends.
  static const bool registered = std::atexit([] {
    if (at_exit_) g_test_dbus_stop(at_exit_);
  }) == 0;
  (void)registered;
  GError* err = nullptr;
  // Opens a dedicated connection to the test daemon's address. On failure `connection_` stays
  // null, so `ready()` reports false and the rest of setup is skipped.
  connection_ = g_dbus_connection_new_for_address_sync(
      g_test_dbus_get_bus_address(bus_),
      GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &err);
  if (!connection_) {
    g_clear_error(&err);
    return;
  }
  // The RequestName reply and any error are discarded. If the name is not obtained, callers simply
  // get no answer at the portal's name.
  GVariant* owned = g_dbus_connection_call_sync(connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "RequestName",
                                                g_variant_new("(su)", "org.freedesktop.portal.Desktop", 4u), nullptr,
                                                G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &err);
  if (owned) g_variant_unref(owned);
  g_clear_error(&err);
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kXml, nullptr);
  // Static because registration keeps using the table after this call returns. There is no
  // set_property handler, since both version properties are read-only.
  static const GDBusInterfaceVTable vtable = {
      &FakePortal::on_call, get_version, nullptr, {}};
  for (int i = 0; i < 2; ++i)
    registrations_[i] = g_dbus_connection_register_object(connection_, "/org/freedesktop/portal/desktop",
                                                          node->interfaces[i], &vtable, this, nullptr, nullptr);
  g_dbus_node_info_unref(node);
}

FakePortal::~FakePortal() {
  if (connection_) {
    // Objects are unregistered before the connection closes, while their ids are still valid on
    // it.
    for (unsigned id : registrations_) g_dbus_connection_unregister_object(connection_, id);
    g_dbus_connection_close_sync(connection_, nullptr, nullptr);
    g_object_unref(connection_);
  }
  // The application keeps its bus connection for good. Stopping does not
  // wait for that connection to go, but disposing the GTestDBus would (for
  // 30 s), so the object stays until the process ends.
  g_test_dbus_stop(bus_);
  // Cleared only while it still names this bus, so the exit hook will not stop it a second time; a
  // bus created later stays covered.
  if (at_exit_ == bus_) at_exit_ = nullptr;
}

void FakePortal::set_color_scheme(std::uint32_t value, bool announce) {
  // With `announce` false only later Read calls see the new value, and listeners get no signal.
  color_scheme_ = value;
  if (!announce) return;
  g_dbus_connection_emit_signal(connection_, nullptr, "/org/freedesktop/portal/desktop",
                                "org.freedesktop.portal.Settings", "SettingChanged",
                                g_variant_new("(ssv)", "org.freedesktop.appearance", "color-scheme",
                                              g_variant_new_uint32(value)),
                                nullptr);
  // Flushes so the signal has left the connection before the test starts pumping for its effect.
  g_dbus_connection_flush_sync(connection_, nullptr, nullptr);
}

void FakePortal::on_call(GDBusConnection* connection, const char* sender, const char*, const char* interface,
                         const char* method, GVariant* params, GDBusMethodInvocation* invocation, void* data) {
  auto* self = static_cast<FakePortal*>(data);
  if (g_strcmp0(interface, "org.freedesktop.portal.Settings") == 0 && g_strcmp0(method, "Read") == 0) {
    const char *ns = nullptr, *key = nullptr;
    // "&s" borrows the strings from `params`, so there is nothing to free.
    g_variant_get(params, "(&s&s)", &ns, &key);
    if (g_strcmp0(ns, "org.freedesktop.appearance") != 0 || g_strcmp0(key, "color-scheme") != 0) {
      g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.portal.Error.NotFound", "no such setting");
      return;
    }
    // Wrapped twice, as portals before 1.15 answer.
    GVariant* inner = g_variant_new_variant(g_variant_new_uint32(self->color_scheme_));
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", inner));
    return;
  }
  if (g_strcmp0(interface, "org.freedesktop.portal.Screenshot") == 0 && g_strcmp0(method, "Screenshot") == 0) {
    ++self->screenshot_calls;
    GVariant* options = g_variant_get_child_value(params, 1);
    // Used when the caller passes no handle_token, giving a path ending in "/t".
    const char* token = "t";
    g_variant_lookup(options, "handle_token", "&s", &token);
    gboolean interactive = FALSE;
    g_variant_lookup(options, "interactive", "b", &interactive);
    // Kept for tests to check which capture mode the caller asked for.
    self->last_interactive = interactive;
    const std::string path = request_path(sender, token);
    g_variant_unref(options);
    // The request path is returned first; Response follows on that same path, sent only to the
    // caller.
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", path.c_str()));

    GVariantBuilder results;
    g_variant_builder_init(&results, G_VARIANT_TYPE_VARDICT);
    // Stays 1 when no file is set; a set file turns it into 0 and adds its uri from
    // `g_filename_to_uri`.
    std::uint32_t response = 1;  // cancelled
    if (!self->screenshot_.empty()) {
      char* uri = g_filename_to_uri(self->screenshot_.c_str(), nullptr, nullptr);
      g_variant_builder_add(&results, "{sv}", "uri", g_variant_new_string(uri));
      g_free(uri);
      response = 0;
    }
    g_dbus_connection_emit_signal(connection, sender, path.c_str(), "org.freedesktop.portal.Request", "Response",
                                  g_variant_new("(ua{sv})", response, &results), nullptr);
    return;
  }
  // Any other method on these interfaces gets a standard UnknownMethod error naming the method.
  g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod", method);
}

bool pump_until(const std::function<bool()>& done, double seconds) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    // A non-blocking iteration followed by a 1 ms sleep keeps the wait from spinning. Since `done`
    // is checked before the deadline, a condition met at the last moment still counts as success.
    g_main_context_iteration(nullptr, FALSE);
    g_usleep(1000);
  }
  return true;
}

}  // namespace pw::test

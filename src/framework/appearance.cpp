/*
 * Keeps one process-wide State that merges the desktop's dark-mode wish with the page's choice,
 * then pushes the result into GtkSettings. start reads the current prefer-dark flag and theme name
 * and follows theme-name changes. It also fetches the session bus without waiting, subscribes to
 * the portal's SettingChanged signal and reads its color-scheme. Each source updates its own field
 * and calls apply, which writes windows_dark into GtkSettings and then runs the listeners. A
 * portal answer outranks the theme name, and the page's choice outranks both.
 */
#include "framework/appearance.h"

#include <gtk/gtk.h>

#include <string>
#include <vector>

#include "core/text.h"

namespace pw::fw::appearance {

namespace {

constexpr const char* kPortalName = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kSettings = "org.freedesktop.portal.Settings";
constexpr const char* kNamespace = "org.freedesktop.appearance";
constexpr const char* kKey = "color-scheme";

// portal stays empty until a portal answers with a usable value; chosen empty means follow the
// desktop; applying is true only while apply writes GtkSettings, so on_theme_name does not
// re-enter apply during that write.
struct State {
  bool started = false;
  std::optional<bool> portal;  // the portal's stated wish
  bool prefer_dark = false;    // the desktop's gtk-application-prefer-dark-theme, before we set ours
  bool theme_dark = false;     // from the theme's name and that
  std::optional<bool> chosen;
  std::vector<std::function<void()>> listeners;
  bool applying = false;
};

State& state() {
  static State s;
  return s;
}

// Runs the listeners on every call, even when the resulting value did not change.
void apply() {
  State& s = state();
  if (GtkSettings* settings = gtk_settings_get_default()) {
    s.applying = true;
    g_object_set(settings, "gtk-application-prefer-dark-theme", gboolean(windows_dark()), nullptr);
    s.applying = false;
  }
  for (auto& fn : s.listeners) fn();
}

// Uses prefer_dark as read once in start, so the value apply writes never feeds back into
// theme_dark; e.g. "Yaru-Dark" gives dark, while "Adwaita" with prefer_dark false gives light.
void on_theme_name(GObject* settings, GParamSpec*, gpointer) {
  State& s = state();
  if (s.applying) return;
  gchar* theme = nullptr;
  g_object_get(settings, "gtk-theme-name", &theme, nullptr);
  s.theme_dark = s.prefer_dark || (theme && theme_name_is_dark(theme));
  g_free(theme);
  apply();
}

// Older portals wrap the value twice.
std::optional<bool> scheme_of(GVariant* value) {
  // Takes its own reference so the caller's value is untouched, then unwraps nested variants:
  // v(v(u 1)) becomes 1, which gives true; any non-uint32 value gives nullopt.
  GVariant* v = g_variant_ref(value);
  while (g_variant_is_of_type(v, G_VARIANT_TYPE_VARIANT)) {
    GVariant* inner = g_variant_get_variant(v);
    g_variant_unref(v);
    v = inner;
  }
  std::optional<bool> out;
  if (g_variant_is_of_type(v, G_VARIANT_TYPE_UINT32)) out = dark_from_color_scheme(g_variant_get_uint32(v));
  g_variant_unref(v);
  return out;
}

// A nullopt wish clears the portal's say, so the theme name decides again; an unchanged wish skips
// apply and its listeners.
void set_portal(std::optional<bool> wish) {
  State& s = state();
  if (s.portal == wish) return;
  s.portal = wish;
  apply();
}

void on_setting_changed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* params,
                        gpointer) {
  const gchar* ns = nullptr;
  const gchar* key = nullptr;
  GVariant* value = nullptr;
  if (!g_variant_is_of_type(params, G_VARIANT_TYPE("(ssv)"))) return;
  // &s borrows the strings from params, but v yields a new reference that must be released below.
  g_variant_get(params, "(&s&sv)", &ns, &key, &value);
  if (g_strcmp0(ns, kNamespace) == 0 && g_strcmp0(key, kKey) == 0) set_portal(scheme_of(value));
  g_variant_unref(value);
}

void on_read(GObject* bus, GAsyncResult* res, gpointer) {
  GError* err = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), res, &err);
  if (!reply) {
    g_clear_error(&err);  // no portal, or one without the setting: the theme name decides
    return;
  }
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  set_portal(scheme_of(value));
  g_variant_unref(value);
  g_variant_unref(reply);
}

void on_bus(GObject*, GAsyncResult* res, gpointer) {
  GError* err = nullptr;
  GDBusConnection* bus = g_bus_get_finish(res, &err);
  if (!bus) {
    g_clear_error(&err);
    return;
  }
  // Subscribing before the Read means a change sent while the Read is pending is still caught; the
  // Read times out after 5000 ms.
  g_dbus_connection_signal_subscribe(bus, kPortalName, kSettings, "SettingChanged", kPortalPath, kNamespace,
                                     G_DBUS_SIGNAL_FLAGS_NONE, on_setting_changed, nullptr, nullptr);
  g_dbus_connection_call(bus, kPortalName, kPortalPath, kSettings, "Read", g_variant_new("(ss)", kNamespace, kKey),
                         G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, on_read, nullptr);
  // The reference stays: GIO holds the shared bus only weakly, and a
  // subscription ends with its connection.
}

}  // namespace

std::optional<bool> dark_from_color_scheme(std::uint32_t value) {
  if (value == 1) return true;
  if (value == 2) return false;
  return std::nullopt;
}

bool theme_name_is_dark(std::string_view name) {
  const std::string lower = text::ascii_lower(name);
  return lower.find("dark") != std::string::npos || lower.find("inverse") != std::string::npos;
}

// Idempotent through started; on_theme_name is called directly to seed theme_dark, and the final
// apply runs at once, before any portal answer.
void start() {
  State& s = state();
  if (s.started) return;
  s.started = true;
  if (GtkSettings* settings = gtk_settings_get_default()) {
    gboolean prefer_dark = FALSE;
    g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, nullptr);
    s.prefer_dark = prefer_dark;
    g_signal_connect(settings, "notify::gtk-theme-name", G_CALLBACK(on_theme_name), nullptr);
    on_theme_name(G_OBJECT(settings), nullptr, nullptr);
  }
  g_bus_get(G_BUS_TYPE_SESSION, nullptr, on_bus, nullptr);
  apply();
}

bool desktop_dark() {
  const State& s = state();
  return s.portal.value_or(s.theme_dark);
}

void choose(std::optional<bool> dark) {
  State& s = state();
  if (s.chosen == dark) return;
  s.chosen = dark;
  apply();
}

// The page's choice wins when set; otherwise the portal's value, else the theme-derived flag.
bool windows_dark() { return state().chosen.value_or(desktop_dark()); }

// Listeners are kept for the process's lifetime and run in registration order.
void on_change(std::function<void()> fn) { state().listeners.push_back(std::move(fn)); }

}  // namespace pw::fw::appearance

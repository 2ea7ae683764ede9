#include "framework/addons/window.h"

#include <gtk/gtk.h>

#include <cmath>
#include <map>

#include "framework/addons/common.h"
#include "framework/native.h"
#include "framework/appearance.h"

using nlohmann::json;

namespace pw::fw {

namespace {

using Native = NativeWindow;

// Labels of every window the program makes, for mapping a GTK window back.
const char* const kKnownLabels[] = {"main", "splash", "quickdrop", "quickdrop-editor"};

// Set in init. Until then label_of finds nothing and the resize hook does nothing. g_last_size
// holds the last size sent per label.
App* g_app = nullptr;
std::map<std::string, std::pair<int, int>> g_last_size;

// Checks the fixed labels first, then the configured windows, by comparing native widget pointers.
std::optional<std::string> label_of(GtkWidget* widget) {
  if (!g_app) return std::nullopt;
  for (const char* label : kKnownLabels)
    if (Window* w = g_app->window(label); w && Native::widget(*w) == widget) return std::string(label);
  for (const auto& cfg : g_app->config().windows)
    if (Window* w = g_app->window(cfg.label); w && Native::widget(*w) == widget) return cfg.label;
  return std::nullopt;
}

// The hook runs for configure-event on every widget type, with values[0] the instance and
// values[1] the event. Returning TRUE keeps the GLib emission hook installed. At scale 2, an
// 800x600 event emits 1600x1200. A move that leaves the size unchanged is filtered by g_last_size
// and emits nothing.
gboolean on_configure_hook(GSignalInvocationHint*, guint n, const GValue* values, gpointer) {
  if (n < 2) return TRUE;
  GObject* obj = static_cast<GObject*>(g_value_get_object(&values[0]));
  if (!GTK_IS_WINDOW(obj)) return TRUE;
  auto label = label_of(GTK_WIDGET(obj));
  if (!label) return TRUE;
  auto* ev = static_cast<GdkEventConfigure*>(g_value_get_boxed(&values[1]));
  if (!ev) return TRUE;
  int scale = gtk_widget_get_scale_factor(GTK_WIDGET(obj));
  std::pair<int, int> size{ev->width * scale, ev->height * scale};
  auto& last = g_last_size[*label];
  if (last == size) return TRUE;
  last = size;
  (void)g_app->emit_to({EmitTarget::Kind::Window, *label}, "pw://resize",
                       json{{"width", size.first}, {"height", size.second}});
  return TRUE;
}

// With no "label" argument the command acts on the window that sent it.
Result<Window*, std::string> target(Invocation& inv) {
  auto label = opt_arg<std::string>(inv, "label");
  if (!label) return fail(label.error());
  std::string l = label->value_or(inv.window_label);
  Window* w = inv.app->window(l);
  if (!w) return fail("window not found: " + l);
  return w;
}

GtkWindow* gtk_of(Window* w) { return GTK_WINDOW(Native::widget(*w)); }

// A window without a GdkWindow yet reports state 0, so the fullscreen, minimized and on-top
// queries answer false.
GdkWindowState state_of(Window* w) {
  GdkWindow* gw = gtk_widget_get_window(Native::widget(*w));
  return gw ? gdk_window_get_state(gw) : GdkWindowState(0);
}

// A null monitor gives JSON null. Geometry is multiplied by the monitor's scale factor, and a
// missing model name becomes null.
json monitor_json(GdkMonitor* m) {
  if (!m) return nullptr;
  GdkRectangle geo{};
  gdk_monitor_get_geometry(m, &geo);
  int scale = gdk_monitor_get_scale_factor(m);
  const char* model = gdk_monitor_get_model(m);
  return json{{"name", model ? json(model) : json(nullptr)},
              {"size", {{"width", geo.width * scale}, {"height", geo.height * scale}}},
              {"position", {{"x", geo.x * scale}, {"y", geo.y * scale}}},
              {"scaleFactor", scale}};
}

using WinFn = std::function<Result<json, std::string>(Window*, Invocation&)>;
Command win(WinFn fn) {
  return addon::on_main([fn](Invocation& inv) -> Result<json, std::string> {
    auto w = target(inv);
    if (!w) return fail(w.error());
    return fn(*w, inv);
  });
}
Command query(std::function<json(Window*)> fn) {
  return win([fn](Window* w, Invocation&) -> Result<json, std::string> { return fn(w); });
}


}  // namespace

// Accepts {Logical: {width, height}} or {Physical: {...}}, with Logical taken first when both are
// present. Each side must satisfy 1 <= value < 100000. The negated test also rejects NaN. Both
// forms give the same error text.
Result<SizeArg, std::string> parse_size(const json& value) {
  SizeArg s;
  const json* inner = nullptr;
  if (value.is_object() && value.contains("Logical")) {
    inner = &value["Logical"];
  } else if (value.is_object() && value.contains("Physical")) {
    inner = &value["Physical"];
    s.logical = false;
  }
  auto bad = [] { return fail(std::string("invalid args `value` for command `set_size`: expected {Logical: {width, height}}")); };
  if (!inner || !inner->is_object()) return bad();
  auto w = inner->find("width"), h = inner->find("height");
  if (w == inner->end() || h == inner->end() || !w->is_number() || !h->is_number()) return bad();
  s.width = w->get<double>();
  s.height = h->get<double>();
  if (!(s.width >= 1 && s.height >= 1 && s.width < 1e5 && s.height < 1e5)) return bad();
  return s;
}

Addon window_addon() {
  Addon a;
  a.name = "window";
  a.init = [](App& app) -> Result<void, std::string> {
    g_app = &app;
    guint id = g_signal_lookup("configure-event", GTK_TYPE_WIDGET);
    if (id) g_signal_add_emission_hook(id, 0, on_configure_hook, nullptr, nullptr);
    return {};
  };

  a.commands["hide"] = query([](Window* w) { w->hide(); return json(nullptr); });
  a.commands["center"] = query([](Window* w) { w->center(); return json(nullptr); });
  // Physical values are divided by the scale and rounded half away from zero. {Physical: {1001,
  // 600}} at scale 2 gives 500.5 and 300, so 501x300. Logical values are only rounded.
  a.commands["set_size"] = win([](Window* w, Invocation& inv) -> Result<json, std::string> {
    auto s = parse_size(inv.args.value("value", json(nullptr)));
    if (!s) return fail(s.error());
    int scale = gtk_widget_get_scale_factor(Native::widget(*w));
    int width = int(std::lround(s->logical ? s->width : s->width / scale));
    int height = int(std::lround(s->logical ? s->height : s->height / scale));
    // GTK keeps a fixed window at its default size and at the view's size
    // request when one is set, so those change too.
    GtkWidget* view = GTK_WIDGET(Native::view(*w));
    int rw = -1, rh = -1;
    gtk_widget_get_size_request(view, &rw, &rh);
    // The view's size request is replaced only when one was set. With -1 in both it stays unset,
    // so the window can still shrink.
    if (rw > 0 || rh > 0) gtk_widget_set_size_request(view, width, height);
    if (!gtk_window_get_resizable(gtk_of(w))) gtk_window_set_default_size(gtk_of(w), width, height);
    w->set_size(width, height);
    return json(nullptr);
  });
  a.commands["set_fullscreen"] = win([](Window* w, Invocation& inv) -> Result<json, std::string> {
    auto on = arg<bool>(inv, "value");
    if (!on) return fail(on.error());
    if (*on) gtk_window_fullscreen(gtk_of(w));
    else gtk_window_unfullscreen(gtk_of(w));
    return json(nullptr);
  });
  // Unmaximizes a maximized window. Otherwise it maximizes only a resizable one.
  a.commands["internal_toggle_maximize"] = query([](Window* w) {
    if (gtk_window_is_maximized(gtk_of(w))) gtk_window_unmaximize(gtk_of(w));
    else if (gtk_window_get_resizable(gtk_of(w))) gtk_window_maximize(gtk_of(w));
    return json(nullptr);
  });
  // Starts a move with button 1 at the pointer's current root position.
  a.commands["start_dragging"] = win([](Window* w, Invocation&) -> Result<json, std::string> {
    GdkDisplay* display = gtk_widget_get_display(Native::widget(*w));
    GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (!pointer) return fail(std::string("no pointer to drag with"));
    int x = 0, y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    gtk_window_begin_move_drag(gtk_of(w), 1, x, y, GDK_CURRENT_TIME);
    return json(nullptr);
  });

  a.commands["is_fullscreen"] = query([](Window* w) { return json((state_of(w) & GDK_WINDOW_STATE_FULLSCREEN) != 0); });
  a.commands["is_maximized"] = query([](Window* w) { return json(bool(gtk_window_is_maximized(gtk_of(w)))); });
  a.commands["is_minimized"] = query([](Window* w) { return json((state_of(w) & GDK_WINDOW_STATE_ICONIFIED) != 0); });
  a.commands["is_visible"] = query([](Window* w) { return json(w->visible()); });
  a.commands["is_focused"] = query([](Window* w) { return json(bool(gtk_window_is_active(gtk_of(w)))); });
  a.commands["is_decorated"] = query([](Window* w) { return json(bool(gtk_window_get_decorated(gtk_of(w)))); });
  a.commands["is_resizable"] = query([](Window* w) { return json(bool(gtk_window_get_resizable(gtk_of(w)))); });
  // Maximizable reports resizability, and minimizable reports decoration.
  a.commands["is_maximizable"] = query([](Window* w) { return json(bool(gtk_window_get_resizable(gtk_of(w)))); });
  a.commands["is_minimizable"] = query([](Window* w) { return json(bool(gtk_window_get_decorated(gtk_of(w)))); });
  a.commands["is_closable"] = query([](Window* w) { return json(bool(gtk_window_get_deletable(gtk_of(w)))); });
  a.commands["is_enabled"] = query([](Window* w) { return json(bool(gtk_widget_get_sensitive(Native::widget(*w)))); });
  a.commands["is_always_on_top"] = query([](Window* w) { return json((state_of(w) & GDK_WINDOW_STATE_ABOVE) != 0); });
  a.commands["title"] = query([](Window* w) {
    const char* t = gtk_window_get_title(gtk_of(w));
    return json(t ? t : "");
  });
  // One theme is shared by all windows, but the target window must still exist for the command to
  // answer.
  a.commands["theme"] = query([](Window*) { return json(appearance::windows_dark() ? "dark" : "light"); });
  // "light" or "dark" holds for every window; null follows the desktop again.
  a.commands["set_theme"] = addon::on_main([](Invocation& inv) -> Result<json, std::string> {
    // A missing "value" counts as null and makes windows follow the desktop again.
    const json& v = inv.args.contains("value") ? inv.args["value"] : json();
    if (v.is_null()) {
      appearance::choose(std::nullopt);
    } else if (v == "light" || v == "dark") {
      appearance::choose(v == "dark");
    } else {
      return fail("unknown theme " + v.dump() + ": expected \"light\", \"dark\" or null");
    }
    return json(nullptr);
  });
  a.commands["scale_factor"] = query([](Window* w) { return json(gtk_widget_get_scale_factor(Native::widget(*w))); });
  // Uses the view widget's allocation, scaled to physical pixels.
  a.commands["inner_size"] = query([](Window* w) {
    int s = gtk_widget_get_scale_factor(Native::widget(*w));
    int width = gtk_widget_get_allocated_width(GTK_WIDGET(Native::view(*w)));
    int height = gtk_widget_get_allocated_height(GTK_WIDGET(Native::view(*w)));
    return json{{"width", width * s}, {"height", height * s}};
  });
  a.commands["outer_size"] = query([](Window* w) {
    int s = gtk_widget_get_scale_factor(Native::widget(*w));
    int width = 0, height = 0;
    gtk_window_get_size(gtk_of(w), &width, &height);
    return json{{"width", width * s}, {"height", height * s}};
  });
  // Serves both outer and inner position, so the two answer the same scaled window position.
  auto position = [](Window* w) {
    int s = gtk_widget_get_scale_factor(Native::widget(*w));
    int x = 0, y = 0;
    gtk_window_get_position(gtk_of(w), &x, &y);
    return json{{"x", x * s}, {"y", y * s}};
  };
  a.commands["outer_position"] = query(position);
  a.commands["inner_position"] = query(position);
  a.commands["current_monitor"] = query([](Window* w) {
    GdkWindow* gw = gtk_widget_get_window(Native::widget(*w));
    GdkDisplay* d = gtk_widget_get_display(Native::widget(*w));
    return monitor_json(gw && d ? gdk_display_get_monitor_at_window(d, gw) : nullptr);
  });
  a.commands["primary_monitor"] = addon::on_main([](Invocation&) -> Result<json, std::string> {
    GdkDisplay* d = gdk_display_get_default();
    return monitor_json(d ? gdk_display_get_primary_monitor(d) : nullptr);
  });
  a.commands["available_monitors"] = addon::on_main([](Invocation&) -> Result<json, std::string> {
    json out = json::array();
    GdkDisplay* d = gdk_display_get_default();
    for (int i = 0, n = d ? gdk_display_get_n_monitors(d) : 0; i < n; ++i)
      out.push_back(monitor_json(gdk_display_get_monitor(d, i)));
    return out;
  });
  // x and y are truncated toward zero and passed to GDK without scaling.
  a.commands["monitor_from_point"] = addon::on_main([](Invocation& inv) -> Result<json, std::string> {
    auto x = arg<double>(inv, "x");
    if (!x) return fail(x.error());
    auto y = arg<double>(inv, "y");
    if (!y) return fail(y.error());
    GdkDisplay* d = gdk_display_get_default();
    return monitor_json(d ? gdk_display_get_monitor_at_point(d, int(*x), int(*y)) : nullptr);
  });
  // Unlike the size and position answers, the cursor position is not multiplied by a scale factor.
  a.commands["cursor_position"] = addon::on_main([](Invocation&) -> Result<json, std::string> {
    GdkDisplay* d = gdk_display_get_default();
    GdkSeat* seat = d ? gdk_display_get_default_seat(d) : nullptr;
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (!pointer) return fail(std::string("no pointer"));
    int x = 0, y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    return json{{"x", x}, {"y", y}};
  });
  // Lists only fixed labels that currently have a window. Windows from the config whose labels are
  // not fixed are left out.
  a.commands["get_all_windows"] = addon::on_main([](Invocation& inv) -> Result<json, std::string> {
    json out = json::array();
    for (const char* label : kKnownLabels)
      if (inv.app->window(label)) out.push_back(label);
    return out;
  });
  return a;
}

}  // namespace pw::fw

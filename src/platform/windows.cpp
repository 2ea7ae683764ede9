/*
 * Places, sizes and shows the shell's GTK windows. place_in_work_area chooses a monitor and passes
 * its work area, the requested and minimum sizes and the thickness of the window frame to
 * centre_in_work_area. apply_layout and keep_inside_work_area then apply the box and minimum it
 * returns. The minimum size and whether the window may be maximised are also stored as object data
 * on the widget, and window_state reads them back together with the size and position.
 */
#include "platform/windows.h"

#include <algorithm>

#include "framework/native.h"
#include "platform/monitors.h"
#include "platform/pixbuf.h"
#include "platform/placement.h"

namespace pw::platform {

namespace {

using Native = fw::NativeWindow;

// Where a window goes: centred in the work area of the monitor it is on
// once shown, else of the pointer's, else of the primary one.
std::optional<Placement> place_in_work_area(GtkWidget* widget, int width, int height, int min_w, int min_h) {
  GdkDisplay* display = gtk_widget_get_display(widget);
  GdkWindow* gdk = gtk_widget_get_window(widget);
  GdkMonitor* monitor = nullptr;
  int frame_w = 0, frame_h = 0;
  // The monitor and frame are known only once the window is mapped; before that the frame counts
  // as zero and the pointer's or the primary monitor is used.
  if (gdk && gtk_widget_get_mapped(widget)) {
    monitor = gdk_display_get_monitor_at_window(display, gdk);
    GdkRectangle frame{};
    gdk_window_get_frame_extents(gdk, &frame);
    // The frame thickness is the extents minus the client size: extents of 820x640 around an
    // 800x600 client give 20 and 40, and the max keeps it from going negative.
    frame_w = std::max(0, frame.width - gdk_window_get_width(gdk));
    frame_h = std::max(0, frame.height - gdk_window_get_height(gdk));
  }
  if (!monitor) monitor = monitor_under_pointer(display);
  if (!monitor) monitor = primary_monitor(display);
  if (!monitor) return std::nullopt;
  GdkRectangle area{};
  gdk_monitor_get_workarea(monitor, &area);
  // An empty work area gives no placement; apply_layout then keeps the requested size and centres,
  // and keep_inside_work_area does nothing.
  if (area.width <= 0 || area.height <= 0) return std::nullopt;
  return centre_in_work_area(width, height, min_w, min_h, frame_w, frame_h, {area.x, area.y, area.width, area.height});
}

void set_minimum_hint(GtkWindow* window, int w, int h) {
  GdkGeometry g{};
  g.min_width = w;
  g.min_height = h;
  // Only the minimum is hinted; no base or maximum size is set.
  gtk_window_set_geometry_hints(window, nullptr, &g, GDK_HINT_MIN_SIZE);
}

// The minimum is kept on the widget too, where window_state reads it.
void set_minimum(GtkWidget* widget, int w, int h) {
  set_minimum_hint(GTK_WINDOW(widget), w, h);
  // Stored as pointer-sized ints for window_state to read back.
  g_object_set_data(G_OBJECT(widget), "pw-min-width", GINT_TO_POINTER(w));
  g_object_set_data(G_OBJECT(widget), "pw-min-height", GINT_TO_POINTER(h));
}

void set_maximizable(GtkWidget* widget, bool on) {
  GdkWindow* gdk = gtk_widget_get_window(widget);
  if (!gdk) return;
  // Move, minimise and close are always allowed; resizing follows the window's resizable flag at
  // this moment, so callers set that flag first, as apply_layout does.
  int fn = GDK_FUNC_MOVE | GDK_FUNC_MINIMIZE | GDK_FUNC_CLOSE;
  if (gtk_window_get_resizable(GTK_WINDOW(widget))) fn |= GDK_FUNC_RESIZE;
  if (on) fn |= GDK_FUNC_MAXIMIZE;
  gdk_window_set_functions(gdk, GdkWMFunction(fn));
  g_object_set_data(G_OBJECT(widget), "pw-maximizable", GINT_TO_POINTER(on ? 1 : 0));
}

}  // namespace

// Shows the window, then deiconifies it and presents it to raise and focus it, then focuses the
// web view so that keys reach the page.
void present(fw::Window& window) {
  window.show();
  GtkWindow* gw = Native::gtk(window);
  gtk_window_deiconify(gw);
  gtk_window_present(gw);
  gtk_widget_grab_focus(GTK_WIDGET(Native::view(window)));
}

void show_and_focus(fw::App& app, const char* label) {
  if (fw::Window* w = app.window(label)) present(*w);
}

Result<void, std::string> set_icon(fw::Window& window, std::span<const std::uint8_t> png) {
  auto icon = decode_png(png);
  if (!icon) return fail(std::string("the icon could not be decoded"));
  gtk_window_set_icon(Native::gtk(window), icon.get());
  return {};
}

void apply_layout(fw::Window& window, const Layout& layout) {
  GtkWidget* widget = Native::widget(window);
  GtkWindow* gw = Native::gtk(window);
  // A fullscreen window is taken out of fullscreen before the new size and position are applied.
  if (GdkWindow* gdk = gtk_widget_get_window(widget))
    if (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_FULLSCREEN) gtk_window_unfullscreen(gw);
  // Realised first so that set_maximizable has a GdkWindow to set functions on; realising does not
  // show the window.
  if (!gtk_widget_get_realized(widget)) gtk_widget_realize(widget);
  auto placed = place_in_work_area(widget, layout.width, layout.height, layout.min_width, layout.min_height);
  // Without a placement, the layout's own numbers are used unchanged.
  const int width = placed ? placed->box.width : layout.width;
  const int height = placed ? placed->box.height : layout.height;
  const int min_w = placed ? placed->min_width : layout.min_width;
  const int min_h = placed ? placed->min_height : layout.min_height;
  // A fixed layout turns resizing off after sizing and before set_maximizable; the other branch
  // turns it on first, so set_maximizable includes resizing.
  if (layout.fixed) {
    set_minimum(widget, min_w, min_h);
    // GTK keeps a fixed window at its default size, so that changes too.
    gtk_window_set_default_size(gw, width, height);
    window.set_size(width, height);
    gtk_window_set_resizable(gw, FALSE);
    set_maximizable(widget, false);
  } else {
    gtk_window_set_resizable(gw, TRUE);
    set_maximizable(widget, true);
    gtk_window_set_default_size(gw, width, height);
    window.set_size(width, height);
    set_minimum(widget, min_w, min_h);
  }
  // A window already shown keeps its corner when it grows: place it anew.
  if (placed) gtk_window_move(gw, placed->box.x, placed->box.y);
  else window.center();
}

void keep_inside_work_area(fw::Window& window, int min_width, int min_height) {
  GtkWindow* gw = Native::gtk(window);
  int width = 0, height = 0;
  // The default size, which apply_layout last set, stands for the current size.
  gtk_window_get_default_size(gw, &width, &height);
  auto placed = place_in_work_area(Native::widget(window), width, height, min_width, min_height);
  if (!placed) return;
  // Only the hint changes here; the minimum stored on the widget, which window_state reports,
  // stays as set_minimum left it.
  set_minimum_hint(gw, placed->min_width, placed->min_height);
  gtk_window_set_default_size(gw, placed->box.width, placed->box.height);
  window.set_size(placed->box.width, placed->box.height);
  gtk_window_move(gw, placed->box.x, placed->box.y);
}

void show_without_focus(fw::Window& window) {
  GtkWidget* widget = Native::widget(window);
  // Focus-on-map is turned off before showing, so mapping the window does not take focus.
  gtk_window_set_focus_on_map(Native::gtk(window), FALSE);
  gtk_widget_show_all(widget);
  if (GdkWindow* gdk = gtk_widget_get_window(widget)) gdk_window_raise(gdk);
}

void show_in_top_right(fw::Window& window, int size, int margin) {
  GdkMonitor* monitor = primary_monitor(gtk_widget_get_display(Native::widget(window)));
  if (!monitor) return;
  GdkRectangle area{};
  gdk_monitor_get_workarea(monitor, &area);
  GtkWindow* gw = Native::gtk(window);
  gtk_window_resize(gw, size, size);
  // Example: a work area at x 0 and 1920 wide, with size 64 and margin 16, puts the window at x
  // 1840 and y area.y plus 16.
  gtk_window_move(gw, area.x + area.width - size - margin, area.y + margin);
  show_without_focus(window);
}

void close_as_user(fw::Window& window) { gtk_window_close(Native::gtk(window)); }

WindowState window_state(const fw::Window& window) {
  GtkWidget* widget = Native::widget(window);
  GtkWindow* gw = Native::gtk(window);
  WindowState s;
  gtk_window_get_size(gw, &s.width, &s.height);
  gtk_window_get_position(gw, &s.x, &s.y);
  s.resizable = gtk_window_get_resizable(gw);
  GObject* object = G_OBJECT(widget);
  // A minimum is reported only once set_minimum has run; a minimum width of 0 is stored as a null
  // pointer and reads as no minimum.
  if (g_object_get_data(object, "pw-min-width"))
    s.minimum = std::pair{GPOINTER_TO_INT(g_object_get_data(object, "pw-min-width")),
                          GPOINTER_TO_INT(g_object_get_data(object, "pw-min-height"))};
  // A stored 1 reads as true; a stored 0 is a null pointer and reads as unset, and then a known
  // minimum makes it false; with neither it stays empty.
  if (void* m = g_object_get_data(object, "pw-maximizable")) s.maximizable = GPOINTER_TO_INT(m) == 1;
  else if (s.minimum) s.maximizable = false;
  return s;
}

}  // namespace pw::platform

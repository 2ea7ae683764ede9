/*
 * Sets up and drives the transparent wheel window and the editor window under GTK.
 * wheel_window_config describes a hidden, undecorated wheel that cannot take focus, and
 * configure_wheel_window adds what the config cannot express. GtkWheelWindow moves, shows and
 * hides the wheel by posting tasks to the app, so its calls may come from the drag-monitor thread.
 * present_editor_window creates the editor when needed and lets place_editor choose its size and
 * position from the pointer's monitor and any earlier position.
 */
#include "platform/wheel_window.h"

#include <gtk/gtk.h>

#include "framework/native.h"
#include "platform/monitors.h"
#include "platform/window_shape.h"
#include "platform/windows.h"

namespace pw::platform {

namespace {

using Native = fw::NativeWindow;

// The labels app.window uses to find the two windows; they are the labels the windows are created
// with.
constexpr const char* kWheel = "quickdrop";
constexpr const char* kEditor = "quickdrop-editor";

}  // namespace

// The wheel is a kWheelSize square that starts hidden and is not made at start-up; its page is not
// loaded at creation either.
fw::WindowConfig wheel_window_config() {
  fw::WindowConfig c;
  c.label = kWheel;
  c.page = "index.html";
  c.width = c.height = quickdrop::kWheelSize;
  c.center = false;
  c.visible = false;
  c.decorations = false;
  c.resizable = c.maximizable = c.minimizable = false;
  c.focus = false;
  c.always_on_top = true;
  c.skip_taskbar = true;
  c.shadow = false;
  c.create_at_start = false;
  // Loaded once the main window is up (shell::show_first_screen), or by the
  // first drag that comes sooner.
  c.load_page_at_creation = false;
  return c;
}

void configure_wheel_window(fw::Window& window) {
  GtkWidget* widget = Native::widget(window);
  GtkWindow* gw = GTK_WINDOW(widget);
  // An RGBA visual only takes before the window is realised.
  if (!gtk_widget_get_realized(widget))
    if (GdkVisual* visual = gdk_screen_get_rgba_visual(gtk_widget_get_screen(widget)))
      gtk_widget_set_visual(widget, visual);
  // The widget paints its own background and the web view's background is fully clear, so through
  // the RGBA visual only what the page draws is seen.
  gtk_widget_set_app_paintable(widget, TRUE);
  GdkRGBA clear{0, 0, 0, 0};
  webkit_web_view_set_background_color(Native::view(window), &clear);
  // A pop-up type hint, sticky on all workspaces and kept above other windows, with no taskbar or
  // pager entry.
  gtk_window_set_type_hint(gw, GDK_WINDOW_TYPE_HINT_POPUP_MENU);
  gtk_window_stick(gw);
  gtk_window_set_keep_above(gw, TRUE);
  gtk_window_set_keep_below(gw, FALSE);
  gtk_window_set_skip_taskbar_hint(gw, TRUE);
  gtk_window_set_skip_pager_hint(gw, TRUE);
  // Neither the window nor its web view takes focus, so the application the drag started in keeps
  // it.
  gtk_window_set_accept_focus(gw, FALSE);
  gtk_window_set_focus_on_map(gw, FALSE);
  gtk_widget_set_can_focus(GTK_WIDGET(Native::view(window)), FALSE);
  // Without a compositor, the window is cut to the pixels the page draws.
  shape_to_page(widget, Native::view(window));
}

void GtkWheelWindow::show_at(double x, double y) {
  fw::App& app = app_;
  // Runs later on the main thread; app is captured by reference and x and y by value, so the App
  // must outlive every posted task.
  app.post([&app, x, y] {
    fw::Window* w = app.window(kWheel);
    if (!w) return;
    // The page is not loaded at creation, so a show that comes first may be what loads it.
    w->load_page();
    // The pointer is in device pixels; GTK places in logical ones.
    int scale = std::max(1, gtk_widget_get_scale_factor(Native::widget(*w)));
    gtk_window_move(GTK_WINDOW(Native::widget(*w)), int(x) / scale, int(y) / scale);
    show_without_focus(*w);
  });
}

// Shows and raises the wheel where it already is, without moving it.
void GtkWheelWindow::order_front() {
  fw::App& app = app_;
  app.post([&app] {
    if (fw::Window* w = app.window(kWheel)) {
      w->load_page();
      show_without_focus(*w);
    }
  });
}

// As in the other posted tasks, a missing window is ignored.
void GtkWheelWindow::hide() {
  fw::App& app = app_;
  app.post([&app] {
    if (fw::Window* w = app.window(kWheel)) w->hide();
  });
}

Result<void, std::string> present_editor_window(fw::App& app, quickdrop::Size requested) {
  fw::Window* w = app.window(kEditor);
  // Recorded before any creation: only a window that was already there has a position worth
  // passing on.
  bool existed = w != nullptr;
  if (!w) {
    fw::WindowConfig c;
    c.label = kEditor;
    c.page = "index.html";
    c.title = "Plexiwander";
    c.width = requested.width;
    c.height = requested.height;
    c.visible = false;
    c.center = false;  // placed below, on the pointer's monitor
    c.create_at_start = false;
    auto made = app.create_window(c);
    if (!made) return fail(made.error());
    w = *made;
  }
  GtkWindow* gw = GTK_WINDOW(Native::widget(*w));
  GdkDisplay* display = gtk_widget_get_display(Native::widget(*w));
  // When no monitor is under the pointer, the one holding the window is used; with neither, frame
  // stays empty and place_editor decides without a monitor.
  GdkMonitor* monitor = monitor_under_pointer(display);
  if (!monitor && display)
    if (GdkWindow* gdk = gtk_widget_get_window(Native::widget(*w))) monitor = gdk_display_get_monitor_at_window(display, gdk);

  std::optional<quickdrop::Rect> frame;
  if (monitor) {
    GdkRectangle g{};
    gdk_monitor_get_geometry(monitor, &g);  // already in logical points
    frame = quickdrop::Rect{double(g.x), double(g.y), double(g.width), double(g.height)};
  }
  std::optional<quickdrop::Point> position;
  // Only a window that already existed and is realised reports a position; a new one passes none.
  if (existed && gtk_widget_get_realized(Native::widget(*w))) {
    int x = 0, y = 0;
    gtk_window_get_position(gw, &x, &y);
    position = quickdrop::Point{double(x), double(y)};
  }
  auto place = quickdrop::place_editor(requested, frame, position);
  gtk_window_set_default_size(gw, place.size.width, place.size.height);
  w->set_size(place.size.width, place.size.height);
  // place_editor either gives a position to move to or asks the framework to centre; if it does
  // neither, the window stays where it is.
  if (place.move_to) gtk_window_move(gw, int(place.move_to->x), int(place.move_to->y));
  else if (place.center_by_framework) w->center();
  show_and_focus(app, kEditor);
  return {};
}

}  // namespace pw::platform

#include "platform/window_shape.h"

#include "platform/glib_handle.h"

namespace pw::platform {

namespace {

// Often enough that a card replacing the wheel is cut to at once.
constexpr guint kShapeEveryMs = 150;

struct Shape {
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  glib::Object<GCancellable> cancel = glib::adopt(g_cancellable_new());  // a snapshot still under way when the window goes
  guint timer = 0;
  bool pending = false;  // a snapshot is being taken
  cairo_region_t* applied = nullptr;
};

bool needs_shape(GtkWidget* window) {
  return !gdk_screen_is_composited(gtk_widget_get_screen(window)) && gtk_widget_get_mapped(window);
}

void on_snapshot(GObject* source, GAsyncResult* result, gpointer data) {
  glib::ErrorSlot error;
  cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, error.out());
  if (g_error_matches(*error.out(), G_IO_ERROR, G_IO_ERROR_CANCELLED)) return;  // the state went with the window
  auto* shape = static_cast<Shape*>(data);
  shape->pending = false;
  if (!surface) return;
  cairo_region_t* drawn = gdk_cairo_region_create_from_surface(surface);
  cairo_surface_destroy(surface);
  // A compositor that came meanwhile blends the whole window again.
  if (!needs_shape(shape->window) || (shape->applied && cairo_region_equal(drawn, shape->applied))) {
    cairo_region_destroy(drawn);
    return;
  }
  gtk_widget_shape_combine_region(shape->window, drawn);
  if (shape->applied) cairo_region_destroy(shape->applied);
  shape->applied = drawn;
}

gboolean take_snapshot(gpointer data) {
  auto* shape = static_cast<Shape*>(data);
  if (!shape->pending) {
    shape->pending = true;
    webkit_web_view_get_snapshot(shape->view, WEBKIT_SNAPSHOT_REGION_VISIBLE,
                                 WEBKIT_SNAPSHOT_OPTIONS_TRANSPARENT_BACKGROUND, shape->cancel.get(), on_snapshot, shape);
  }
  return G_SOURCE_CONTINUE;
}

// Starts or stops the snapshots, and gives the whole window back when a
// compositor runs.
void follow_page(Shape* shape) {
  if (needs_shape(shape->window)) {
    if (!shape->timer) {
      take_snapshot(shape);
      shape->timer = g_timeout_add(kShapeEveryMs, take_snapshot, shape);
    }
    return;
  }
  if (shape->timer) g_source_remove(shape->timer);
  shape->timer = 0;
  if (gdk_screen_is_composited(gtk_widget_get_screen(shape->window)) && shape->applied) {
    gtk_widget_shape_combine_region(shape->window, nullptr);
    cairo_region_destroy(shape->applied);
    shape->applied = nullptr;
  }
}

}  // namespace

void shape_to_page(GtkWidget* window, WebKitWebView* view) {
  auto* shape = new Shape{window, view};
  auto follow = +[](GtkWidget*, gpointer data) { follow_page(static_cast<Shape*>(data)); };
  g_signal_connect(window, "map", G_CALLBACK(follow), shape);
  g_signal_connect(window, "unmap", G_CALLBACK(follow), shape);
  g_signal_connect(gtk_widget_get_screen(window), "composited-changed",
                   G_CALLBACK(+[](GdkScreen*, gpointer data) { follow_page(static_cast<Shape*>(data)); }), shape);
  // The state goes with the window.
  g_object_set_data_full(G_OBJECT(window), "pw-window-shape", shape, +[](gpointer data) {
    auto* shape = static_cast<Shape*>(data);
    g_signal_handlers_disconnect_by_data(gtk_widget_get_screen(shape->window), shape);
    if (shape->timer) g_source_remove(shape->timer);
    if (shape->applied) cairo_region_destroy(shape->applied);
    g_cancellable_cancel(shape->cancel.get());
    delete shape;
  });
}

}  // namespace pw::platform

// The GTK and WebKit objects behind a window. Only the framework and the
// platform layer include this: everything above them works through
// fw::Window and the platform's narrow interfaces.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "framework/app.h"

namespace pw::fw {

struct NativeWindow {
  static GtkWidget* widget(const Window& w) { return w.window_; }
  static GtkWindow* gtk(const Window& w) { return GTK_WINDOW(w.window_); }
  static WebKitWebView* view(const Window& w) { return w.view_; }
};

}  // namespace pw::fw

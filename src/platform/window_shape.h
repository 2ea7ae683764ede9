// A transparent window without a compositor: nothing blends its clear
// pixels with what lies below, so they show black (the round Convert Wheel
// sat on a black square). Such a window is cut (X11 Shape) to what its page
// draws more than half opaque, taken from snapshots of the page while the
// window is up, so the cut follows the page as it changes (the wheel, then a
// card). With a compositor the whole window is left as it is.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace pw::platform {

// Call once, before the window is first shown; the state lives as long as
// the window.
void shape_to_page(GtkWidget* window, WebKitWebView* view);

}  // namespace pw::platform

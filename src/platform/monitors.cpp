/*
 * Picks a GDK monitor, either the one under the pointer or the primary one, falling back to the
 * first monitor, with null when there is no display or no monitor.
 */
#include "platform/monitors.h"

#include <gdk/gdk.h>

namespace pw::platform {

// Returns null when the display has no default seat or no pointer.
GdkMonitor* monitor_under_pointer(GdkDisplay* display) {
  if (!display) return nullptr;
  GdkMonitor* monitor = nullptr;
  if (GdkSeat* seat = gdk_display_get_default_seat(display))
    if (GdkDevice* pointer = gdk_seat_get_pointer(seat)) {
      int x = 0, y = 0;
      gdk_device_get_position(pointer, nullptr, &x, &y);
      monitor = gdk_display_get_monitor_at_point(display, x, y);
    }
  return monitor;
}

GdkMonitor* primary_monitor(GdkDisplay* display) {
  if (!display) return nullptr;
  GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
  if (!monitor && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
  return monitor;
}

}  // namespace pw::platform

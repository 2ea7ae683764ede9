// Which monitor a window or a capture belongs on. Main thread only.
#pragma once

typedef struct _GdkDisplay GdkDisplay;
typedef struct _GdkMonitor GdkMonitor;

namespace pw::platform {

// The monitor under the pointer; null when there is no pointer.
GdkMonitor* monitor_under_pointer(GdkDisplay* display);
// The primary monitor, else the first; null without any.
GdkMonitor* primary_monitor(GdkDisplay* display);

}  // namespace pw::platform

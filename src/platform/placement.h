// Where a window goes inside a monitor's work area. Pure arithmetic, so the
// rules are tested without a display.
#pragma once

namespace pw::platform {

struct WindowBox {
  int x = 0, y = 0, width = 0, height = 0;
  bool operator==(const WindowBox&) const = default;
};

struct Placement {
  WindowBox box;                       // the window's own area, frame excluded
  int min_width = 0, min_height = 0;   // the minimum size that still fits
  bool operator==(const Placement&) const = default;
};

// The window of `width` x `height` (minimum `min_w` x `min_h`), its frame
// adding `frame_w` x `frame_h`, centred in the monitor's work area and kept
// inside it: a smaller work area shrinks it, below its minimum if need be.
Placement centre_in_work_area(int width, int height, int min_w, int min_h, int frame_w, int frame_h,
                              const WindowBox& work_area);

}  // namespace pw::platform

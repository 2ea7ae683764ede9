/*
 * Fits and centres a window with its frame inside a work area.
 */
#include "platform/placement.h"

#include <algorithm>

namespace pw::platform {

Placement centre_in_work_area(int width, int height, int min_w, int min_h, int frame_w, int frame_h,
                              const WindowBox& area) {
  Placement p;
  // Room never falls below 1. In a 1000x800 area with a 20x40 frame there is 980x760 of room, so a
  // 1200x600 window becomes 980x600.
  int room_w = std::max(1, area.width - frame_w), room_h = std::max(1, area.height - frame_h);
  p.box.width = std::min(width, room_w);
  p.box.height = std::min(height, room_h);
  p.min_width = std::min(min_w, room_w);
  p.min_height = std::min(min_h, room_h);
  // The frame's top-left corner goes where GTK moves the window.
  p.box.x = area.x + (area.width - p.box.width - frame_w) / 2;
  p.box.y = area.y + (area.height - p.box.height - frame_h) / 2;
  return p;
}

}  // namespace pw::platform

/*
 * Maps an icon name and a dark flag to one of the embedded PNG blobs, and separately returns the
 * app icon bytes. The blobs are declared by macro and chosen by string comparison.
 */
#include "menu_icons/menu_icons.h"

#include <cstddef>

namespace pw::menu_icons {

namespace data {
// Each PW_ICON(id) declares an extern byte array id and its length id_size.
#define PW_ICON(id)                     \
  extern const std::uint8_t id[];       \
  extern const std::size_t id##_size;
PW_ICON(app_light) PW_ICON(app_dark) PW_ICON(area_light) PW_ICON(area_dark) PW_ICON(window_light)
PW_ICON(window_dark) PW_ICON(screen_light) PW_ICON(screen_dark) PW_ICON(default_light) PW_ICON(default_dark)
PW_ICON(app_icon_512)
#undef PW_ICON
}  // namespace data

std::span<const std::uint8_t> png(std::string_view name, bool dark) {
  using namespace data;
// PW_PAIR(area) expands to a test of name against area that returns area_dark or area_light by the
// flag; png of settings with dark true matches none and falls through to default_dark.
#define PW_PAIR(n)                                                                                  \
  if (name == #n) return dark ? std::span(n##_dark, n##_dark_size) : std::span(n##_light, n##_light_size);
  PW_PAIR(app)
  PW_PAIR(area)
  PW_PAIR(window)
  PW_PAIR(screen)
#undef PW_PAIR
  return dark ? std::span(default_dark, default_dark_size) : std::span(default_light, default_light_size);
}

std::span<const std::uint8_t> app_icon_png() { return std::span(data::app_icon_512, data::app_icon_512_size); }

}  // namespace pw::menu_icons

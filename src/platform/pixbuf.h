// A PNG held in memory as a GdkPixbuf, for the tray's pictures and window
// icons alike.
#pragma once

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdint>
#include <span>

#include "platform/glib_handle.h"

namespace pw::platform {

// Null when the bytes are not a PNG GDK can read.
inline glib::Object<GdkPixbuf> decode_png(std::span<const std::uint8_t> png) {
  auto loader = glib::adopt(gdk_pixbuf_loader_new_with_type("png", nullptr));
  if (!loader) return nullptr;
  bool ok = gdk_pixbuf_loader_write(loader.get(), png.data(), png.size(), nullptr);
  ok = gdk_pixbuf_loader_close(loader.get(), nullptr) && ok;
  GdkPixbuf* pix = ok ? gdk_pixbuf_loader_get_pixbuf(loader.get()) : nullptr;
  return glib::Object<GdkPixbuf>(pix ? GDK_PIXBUF(g_object_ref(pix)) : nullptr);
}

}  // namespace pw::platform

// Copying a picture the page rendered onto the desktop clipboard. The core
// knows only this interface; the application registers the GTK writer from
// src/platform as a state object.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "core/app.h"
#include "core/result.h"

namespace pw {

class ClipboardWriter {
 public:
  virtual ~ClipboardWriter() = default;
  // Puts the PNG image on the clipboard; the error says why it could not.
  virtual Result<void, std::string> set_png(std::span<const std::uint8_t> png) = 0;
};

Result<void, std::string> copy_image_to_clipboard(AppContext& app, std::span<const std::uint8_t> bytes);

}  // namespace pw

// The desktop clipboard through GTK, standing in for the macOS pasteboard.
#pragma once

#include <thread>

#include "commands/files/clipboard.h"
#include "core/app.h"

namespace pw::platform {

// Puts images on GDK's CLIPBOARD selection. GTK calls run on the thread
// that created the writer (the GTK main thread); other threads hand the work
// to it through the default main context and wait. The selection is served
// only while that thread runs its main loop.
class GtkClipboardWriter : public ClipboardWriter {
 public:
  GtkClipboardWriter();
  Result<void, std::string> set_png(std::span<const std::uint8_t> png) override;

 private:
  std::thread::id main_thread_;
};

// Registers the writer as the application's ClipboardWriter. Call it on
// the GTK main thread after GTK is initialised.
void install_clipboard(AppContext& app);

}  // namespace pw::platform

/*
 * Copies rendered image bytes to the clipboard through the ClipboardWriter the app registered, and
 * refuses empty input. Detailed causes go to stderr, while the caller gets only a generic message.
 */
#include "commands/files/clipboard.h"

#include <cstdio>

namespace pw {

Result<void, std::string> copy_image_to_clipboard(AppContext& app, std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return fail(std::string("renderer returned an empty image"));
  auto writer = app.state<ClipboardWriter>();
  if (!writer) {
    std::fprintf(stderr, "[plexiwander] no clipboard writer is registered\n");
    return fail(std::string("the picture could not be copied"));
  }
  if (auto done = writer->set_png(bytes); !done) {
    std::fprintf(stderr, "[plexiwander] clipboard: %s\n", done.error().c_str());
    return fail(std::string("the picture could not be copied"));
  }
  return {};
}

}  // namespace pw

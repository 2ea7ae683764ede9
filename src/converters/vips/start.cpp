/*
 * Starts libvips once per process and turns its error buffer into one-line messages.
 */
#include "converters/vips/start.h"

#include <vips/vips.h>

#include <mutex>

namespace pw {

bool vips_started() {
  static std::once_flag once;
  static bool ready = false;
  std::call_once(once, [] { ready = VIPS_INIT("plexiwander") == 0; });
  return ready;
}

std::string vips_error_text() {
  std::string message = vips_error_buffer();
  vips_error_clear();
  while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) message.pop_back();
  for (char& c : message)
    if (c == '\n') c = ' ';
  return message;
}

}  // namespace pw

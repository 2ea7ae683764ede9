/*
 * Plays the "complete" event sound through one libcanberra context, created on the first call
 * under a mutex and kept for the rest of the process.
 */
#include "platform/sound.h"

#include <canberra.h>

#include <mutex>

namespace pw::platform {

void play_complete_sound() {
  static std::mutex mutex;
  static ca_context* context = nullptr;
  static bool tried = false;
  std::lock_guard lock(mutex);
  // Creation is tried only once; after a failure the context stays null and every later call is
  // silent.
  if (!tried) {
    tried = true;
    if (ca_context_create(&context) != CA_SUCCESS) context = nullptr;
    else ca_context_change_props(context, CA_PROP_APPLICATION_NAME, "Plexiwander", CA_PROP_APPLICATION_ID,
                                 "com.plexiwander.app", nullptr);
  }
  if (context)
    ca_context_play(context, 0, CA_PROP_EVENT_ID, "complete", CA_PROP_EVENT_DESCRIPTION, "Conversion finished",
                    nullptr);
}

}  // namespace pw::platform

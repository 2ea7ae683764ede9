// The desktop's event sounds through libcanberra.
#pragma once

namespace pw::platform {

// The freedesktop "complete" sound; silent where no sound system answers.
// From any thread.
void play_complete_sound();

}  // namespace pw::platform

// A message for the user outside any page: a box with one OK button.
#pragma once

#include <string>

namespace pw::platform {

// Shown from the main loop without waiting for it; callable from any thread.
void show_notice(const std::string& title, const std::string& text);

}  // namespace pw::platform

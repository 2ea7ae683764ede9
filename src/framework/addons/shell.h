// "plugin:shell|open": web and mail links in the user's default programs.
#pragma once

#include <string_view>

#include "framework/app.h"

namespace pw::fw {

Addon shell_addon();

// Only http and https links with a host, and mailto links, may be opened;
// anything else (file:, javascript:, custom schemes) could run programs.
bool shell_open_allowed(std::string_view url);

}  // namespace pw::fw

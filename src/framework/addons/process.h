// "plugin:process|…": quitting and relaunching for the pages.
#pragma once

#include <string>
#include <vector>

#include "core/result.h"
#include "framework/app.h"

namespace pw::fw {

Addon process_addon();

// The running program's own command line (from /proc/self/cmdline).
std::vector<std::string> own_command_line();

// Ends the loop with status 0 through the exit hooks (so the store saves),
// and a fresh copy of the program starts once this process is gone.
Result<void, std::string> relaunch(App& app);

}  // namespace pw::fw

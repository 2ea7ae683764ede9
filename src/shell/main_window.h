// The one thing the area commands ask of the shell's windows: bringing the
// main window forward. They include this rather than the whole shell.
#pragma once

#include "framework/app.h"
#include "platform/windows.h"

namespace pw::shell {

// "main" shown, de-iconified and focused.
inline void show_main(fw::App& app) { platform::show_and_focus(app, "main"); }

}  // namespace pw::shell

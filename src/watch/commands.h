// The rename-to-convert commands, for the dispatcher to register.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "converters/wire.h"
#include "core/app.h"
#include "core/result.h"

namespace pw::watch::commands {

// rename_watch_apply: the number of folders now watched.
Result<nlohmann::json, std::string> rename_watch_apply(AppContext& app);

// finder_rename_setup / finder_apply_rename_setup: Linux file managers show
// every extension and never warn about changing one, so both answer
// {"showAllExtensions": true, "extensionWarning": false} and change nothing.
Result<nlohmann::json, std::string> finder_rename_setup(AppContext& app);
Result<nlohmann::json, std::string> finder_apply_rename_setup(AppContext& app);
// Their answer's shape on the page.
WireRecord finder_rename_setup_wire();

// open_finder: opens the home folder with its default handler; always null.
Result<nlohmann::json, std::string> open_finder(AppContext& app);

}  // namespace pw::watch::commands

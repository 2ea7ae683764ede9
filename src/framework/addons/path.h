// "plugin:path|…": the application's folders and textual path operations.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <string_view>

#include "core/result.h"
#include "framework/app.h"

namespace pw::fw {

Addon path_addon();

// The folder a page names ("Download", "Temp", "Resource", …) with an
// optional relative `sub` path below it. `vars` are the scope variables;
// `sub` may not be absolute or climb out with "..".
Result<std::filesystem::path, std::string> base_directory(std::string_view name, std::string_view sub,
                                                          const std::map<std::string, std::filesystem::path>& vars,
                                                          const std::filesystem::path& resource_dir);

}  // namespace pw::fw

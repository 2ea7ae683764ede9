// "plugin:fs|…": reading and writing files for the pages, within the file scope.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "framework/addons/file_scope.h"
#include "framework/app.h"

namespace pw::fw {

Addon fs_addon();

// The one file scope of the application, built from the configuration on
// first use (the fs, path and dialog add-ons share it).
std::shared_ptr<FileScope> file_scope(App& app);

}  // namespace pw::fw

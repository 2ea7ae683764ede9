// Opening a converted file in its default application and showing it in
// the file manager. Both take paths from the page, so neither may start a
// program.
#pragma once

#include <string>

#include "core/result.h"

namespace pw {

// The canonical path, or why it may not be opened: URLs, missing paths,
// executables and launchers (by extension, and any regular file with an
// execute bit, since the default handler would run it).
Result<std::string, std::string> validate_openable(const std::string& path);

// Reveals the file through org.freedesktop.FileManager1.ShowItems on the
// session bus; without such a service, opens the parent folder instead.
Result<void, std::string> show_in_folder(const std::string& path);

// Opens the file with the desktop's default application for its type.
Result<void, std::string> open_file(const std::string& path);

}  // namespace pw

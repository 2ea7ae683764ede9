// Opening a converted file in its default application and showing it in
// the file manager. Both take paths from the page, so neither may start a
// program.
#pragma once

#include <chrono>
#include <string>

#include "core/result.h"

namespace pw {

// The canonical path, or why it may not be opened: URLs, missing paths,
// executables and launchers by extension, and regular files whose type (by
// name and content, as GIO picks a handler) is one a handler would run. The
// execute bit alone refuses nothing: other file systems set it everywhere.
// Reads the file's first bytes: keep it off the main thread.
Result<std::string, std::string> validate_openable(const std::string& path);

// Reveals the file through org.freedesktop.FileManager1.ShowItems on the
// session bus, waiting for the answer (run it on the pool); without such a
// service, opens the parent folder instead. A file manager that does not
// answer in time is an error, not a reason to open a second window.
inline constexpr std::chrono::milliseconds kShowItemsWait{25000};
Result<void, std::string> show_in_folder(const std::string& path,
                                         std::chrono::milliseconds answer_within = kShowItemsWait);

// Opens the file with the desktop's default application for its type
// (blocking: GIO looks the handler up and may start it over the bus).
Result<void, std::string> open_file(const std::string& path);

}  // namespace pw

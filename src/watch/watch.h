// The rename watch: one inotify instance over the chosen folders and their
// subfolders, one reader thread that pairs the two halves of each rename by
// the inotify cookie, and one worker thread that handles the renames one at
// a time.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/app.h"
#include "core/result.h"
#include "core/settings.h"

namespace pw::watch {

// One rename seen on disk: `from` no longer exists, `to` exists now.
struct Rename {
  std::filesystem::path from;
  std::filesystem::path to;
};

// The entries of a folders array that are texts naming existing directories,
// in their order.
std::vector<std::filesystem::path> watched_folders(const nlohmann::json& values);

// Joins the two halves of a rename that share `cookie`. A half without a
// partner within 2 s is forgotten.
std::optional<Rename> pair(std::uint32_t cookie, const std::filesystem::path& path);

// One-shot marks for paths the program itself is about to rename; a mark
// lives less than 10 s and suppresses at most one rename.
void ignore(const std::filesystem::path& path);
bool is_ignored(const std::filesystem::path& path);

// Starts the worker thread once; later calls only make `app` the one the
// worker hands renames to.
void start_worker(AppContext& app);

// Stops the live watch, if any, and watches `folders` (and their subfolders)
// instead; an empty list leaves nothing running.
Result<void, std::string> restart(AppContext& app, const std::vector<std::filesystem::path>& folders);

// Reads "renameWatchEnabled" and "renameWatchFolders" and restarts the watch;
// answers the number of folders now watched.
Result<std::size_t, std::string> rename_watch_apply(AppContext& app);

// Queues a rename for the worker as if the reader had paired it.
void post(Rename rename);

}  // namespace pw::watch

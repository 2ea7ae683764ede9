// The rename watch: one inotify instance over the chosen folders and their
// subfolders, one reader thread that pairs the two halves of each rename by
// the inotify cookie, and one worker thread that handles the renames one at
// a time.
#pragma once

#include <chrono>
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

// One rename seen on disk: `from` no longer exists, `to` exists now (or is
// gone too when the file was renamed on at once).
struct Rename {
  std::filesystem::path from;
  std::filesystem::path to;
};

// The entries of a folders array that are texts naming existing directories
// inside the file scope, in their order, as canonical paths. The root, HOME
// and any folder holding HOME are never watched: every folder below is
// watched, and renames there are converted.
std::vector<std::filesystem::path> watched_folders(AppContext& app, const nlohmann::json& values);

// Joins the two halves of a rename that share `cookie`. A half without a
// partner within 2 s is forgotten. When both paths are gone the halves are
// taken in their order of arrival (inotify reports the old name first).
std::optional<Rename> pair(std::uint32_t cookie, const std::filesystem::path& path,
                           std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());

// One-shot marks for paths the program itself is about to rename; a mark
// lives less than 10 s and suppresses at most one rename.
void ignore(const std::filesystem::path& path);
bool is_ignored(const std::filesystem::path& path);

// The watch's grip on the kernel. Arming runs on the watch's own thread,
// never on the caller's: a folder tree can hold tens of thousands of
// folders. Tests register one to hold the arming or to stand in for the
// kernel's watch limit.
struct ArmingHooks {
  // Called on the watch's thread once the chosen folders are watched and
  // before their subfolders are walked.
  std::function<void()> before_walk;
  // In place of inotify_add_watch: a descriptor, or -1 with errno set.
  std::function<int(int fd, const char* path, std::uint32_t mask)> add_watch;
  // Told when the walk has ended: folders watched, and those the kernel's
  // limit kept out.
  std::function<void(std::size_t watched, std::size_t over_limit)> armed;
};

// The "error" card and the log line when the kernel's watch limit keeps
// folders out of the watch.
void report_watch_limit(AppContext& app, std::size_t over_limit);

// Starts the worker thread once; later calls only make `app` the one the
// worker hands renames to.
void start_worker(AppContext& app);

// Stops the live watch, if any, and watches `folders` instead; an empty
// list leaves nothing running. Returns once the folders themselves are
// watched; their subfolders are armed in the background.
Result<void, std::string> restart(AppContext& app, const std::vector<std::filesystem::path>& folders);

// Reads "renameWatchEnabled" and "renameWatchFolders" and restarts the watch;
// answers the number of folders now watched.
Result<std::size_t, std::string> rename_watch_apply(AppContext& app);

// Queues a rename for the worker as if the reader had paired it.
void post(Rename rename);

}  // namespace pw::watch

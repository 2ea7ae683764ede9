// Capture modes, the capture folder and the names of capture files.
#pragma once

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace pw::screenshot {

enum class Mode { Area = 0, Window = 1, Screen = 2 };

std::string_view mode_name(Mode mode);                          // "area", "window", "screen"
std::optional<Mode> mode_from_name(std::string_view name);
// Every mode's name, as the page sends it: "area", "window", "screen".
std::vector<std::string> mode_names();
std::string_view tray_id(Mode mode);                            // "shot-area", ...
std::optional<Mode> mode_from_tray_id(std::string_view id);

// {private temp}/plexiwander/shots; the cache sweep removes its parent.
Result<std::filesystem::path, std::string> shots_dir();

// "2026-12-15 07-25-15" in local time.
std::string capture_stamp(std::time_t when);

// The first of "Screenshot from {stamp}.png", "Screenshot from {stamp} 2.png", ...
// that `dir` does not hold yet.
std::filesystem::path free_capture_name(const std::filesystem::path& dir, const std::string& stamp);

// Creates the capture folder and reserves a fresh capture file in it (made
// empty and exclusively, so two captures in the same second never share a
// name). No answer when the folder or the file cannot be made. The capture
// is held as open work (clearing the cache spares it) until `discard`.
std::optional<std::filesystem::path> temp_path();

// Where edited screenshots are saved: the desktop's screenshot folder
// ("Screenshots" in the user's pictures folder) when it exists, else the
// user's desktop folder, made when missing, else the pictures folder (made
// too), else HOME. The folder exists when this returns.
std::filesystem::path save_dir();

// Whether `path`, made canonical, lies directly in the canonical capture
// folder. Broken paths and links that lead out of it do not.
bool is_capture(const std::filesystem::path& path);

// Deletes a capture and lets go of it; anything outside the capture folder
// stays.
void discard(const std::filesystem::path& path);

// Checks that `path` is a capture and writes `bytes` over it when there
// are any. Answers the canonical path, "not a screenshot", or the system's
// text for a failed write.
Result<std::filesystem::path, std::string> accept_edit(const std::filesystem::path& path,
                                                       std::span<const std::uint8_t> bytes);

}  // namespace pw::screenshot

/*
 * Maps capture modes to page names and tray ids through one table, and manages capture files.
 * temp_path reserves an empty, uniquely named file in the capture folder and notes it as open
 * work; discard deletes it and forgets the note; accept_edit writes edited bytes over it.
 * is_capture limits discard and accept_edit to files lying directly in the canonical capture
 * folder, and save_dir picks where edited pictures go.
 */
#include "screenshot/screenshot.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "core/paths.h"
#include "core/workfiles.h"

namespace fs = std::filesystem;

namespace pw::screenshot {

namespace {

struct ModeRow {
  Mode mode;
  std::string_view name;
  std::string_view tray;
};
// Every lookup scans this table in order. An unknown mode falls back to "screen" or "shot-screen",
// while an unknown name or id gives nullopt.
constexpr ModeRow kModes[] = {
    {Mode::Area, "area", "shot-area"},
    {Mode::Window, "window", "shot-window"},
    {Mode::Screen, "screen", "shot-screen"},
};

// An empty path is false before any filesystem call, and an error counts as not a directory.
bool is_dir(const fs::path& p) {
  std::error_code ec;
  return !p.empty() && fs::is_directory(p, ec);
}

}  // namespace

std::string_view mode_name(Mode mode) {
  for (const auto& row : kModes)
    if (row.mode == mode) return row.name;
  return "screen";
}

std::vector<std::string> mode_names() {
  std::vector<std::string> names;
  for (const auto& row : kModes) names.emplace_back(row.name);
  return names;
}

std::optional<Mode> mode_from_name(std::string_view name) {
  for (const auto& row : kModes)
    if (row.name == name) return row.mode;
  return std::nullopt;
}

std::string_view tray_id(Mode mode) {
  for (const auto& row : kModes)
    if (row.mode == mode) return row.tray;
  return "shot-screen";
}

std::optional<Mode> mode_from_tray_id(std::string_view id) {
  for (const auto& row : kModes)
    if (row.tray == id) return row.mode;
  return std::nullopt;
}

Result<fs::path, std::string> shots_dir() {
  auto temp = private_temp_dir();
  if (!temp) return fail(temp.error());
  return *temp / "plexiwander" / "shots";
}

// If the conversion or the format fails, the stamp is "now", so a file name can still be built.
std::string capture_stamp(std::time_t when) {
  std::tm local{};
  char buf[64];
  if (!localtime_r(&when, &local) || std::strftime(buf, sizeof buf, "%Y-%m-%d %H-%M-%S", &local) == 0)
    return "now";
  return buf;
}

fs::path free_capture_name(const fs::path& dir, const std::string& stamp) {
  std::error_code ec;
  fs::path first = dir / ("Screenshot from " + stamp + ".png");
  // symlink_status looks at the link itself, so a dangling link still counts as a taken name.
  if (!fs::exists(fs::symlink_status(first, ec))) return first;
  for (unsigned long n = 2;; ++n) {
    fs::path next = dir / ("Screenshot from " + stamp + " " + std::to_string(n) + ".png");
    if (!fs::exists(fs::symlink_status(next, ec))) return next;
  }
}

std::optional<fs::path> temp_path() {
  auto dir = shots_dir();
  if (!dir) return std::nullopt;
  std::error_code ec;
  fs::create_directories(*dir, ec);
  if (!is_dir(*dir)) return std::nullopt;
  std::string stamp = capture_stamp(std::time(nullptr));
  // A name taken between the look and the create just moves on to the next.
  for (int attempt = 0; attempt < 100; ++attempt) {
    fs::path candidate = free_capture_name(*dir, stamp);
    // O_EXCL makes the create fail with EEXIST instead of reusing an existing file, and the 0644
    // mode applies only to a newly made file.
    int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd >= 0) {
      ::close(fd);
      // Open work from now on: clearing the cache leaves it alone until it
      // is discarded.
      work::note(candidate);
      return candidate;
    }
    // Any error other than a taken name ends the search at once.
    if (errno != EEXIST) return std::nullopt;
  }
  return std::nullopt;
}

namespace {

// The folder, made when it is missing; false when it cannot be.
bool made(const fs::path& dir) {
  // A relative or empty folder is refused, so nothing is created relative to the working
  // directory.
  if (dir.empty() || !dir.is_absolute()) return false;
  std::error_code ec;
  fs::create_directories(dir, ec);
  return is_dir(dir);
}

}  // namespace

fs::path save_dir() {
  const char* home_env = std::getenv("HOME");
  const fs::path home = home_env ? home_env : "";
  auto pictures = user_dir(UserDir::Pictures);
  if (pictures) {
    fs::path shots = *pictures / "Screenshots";
    // The Screenshots folder is used only when it already exists and is never created.
    if (is_dir(shots)) return shots;
  }
  // The desktop GLib names, made when a fresh account has none yet; else the pictures folder.
  if (auto desktop = user_dir(UserDir::Desktop); desktop && made(*desktop)) return *desktop;
  fs::path fallback = pictures ? *pictures : home / "Pictures";
  if (made(fallback)) return fallback;
  return home;
}

bool is_capture(const fs::path& path) {
  auto dir = shots_dir();
  if (!dir) return false;
  std::error_code ec;
  fs::path canonical_dir = fs::canonical(*dir, ec);
  if (ec) return false;
  fs::path canonical = fs::canonical(path, ec);
  if (ec) return false;
  // Both sides must resolve, so a file that no longer exists is not a capture, and files in
  // subfolders fail the parent comparison.
  return canonical.parent_path() == canonical_dir;
}

void discard(const fs::path& path) {
  // A path that no longer resolves is left alone, and its work note is not forgotten either.
  if (!is_capture(path)) return;
  std::error_code ec;
  fs::path canonical = fs::canonical(path, ec);
  if (ec) return;
  fs::remove(canonical, ec);
  // Held under the name temp_path gave it.
  if (auto dir = shots_dir()) work::forget(*dir / canonical.filename());
}

Result<fs::path, std::string> accept_edit(const fs::path& path, std::span<const std::uint8_t> bytes) {
  if (!is_capture(path)) return fail(std::string("not a screenshot"));
  std::error_code ec;
  fs::path canonical = fs::canonical(path, ec);
  if (ec) return fail(std::string("not a screenshot"));
  // With no bytes, the call only validates and returns the canonical path; PW_TRY passes on the
  // write's error.
  if (!bytes.empty()) PW_TRY(replace_file(canonical, bytes));
  return canonical;
}

}  // namespace pw::screenshot

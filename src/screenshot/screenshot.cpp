#include "screenshot/screenshot.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <system_error>

#include "core/paths.h"
#include "core/text.h"

namespace fs = std::filesystem;

namespace pw::screenshot {

namespace {

struct ModeRow {
  Mode mode;
  std::string_view name;
  std::string_view tray;
};
constexpr ModeRow kModes[] = {
    {Mode::Area, "area", "shot-area"},
    {Mode::Window, "window", "shot-window"},
    {Mode::Screen, "screen", "shot-screen"},
};

std::string env_or_empty(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

std::string expand_home(std::string text, const std::string& home) {
  if (text.rfind("$HOME", 0) == 0) return home + text.substr(5);
  if (text.rfind("${HOME}", 0) == 0) return home + text.substr(7);
  if (!text.empty() && text[0] == '~') return home + text.substr(1);
  return text;
}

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

std::string capture_stamp(std::time_t when) {
  std::tm local{};
  char buf[64];
  if (!localtime_r(&when, &local) || std::strftime(buf, sizeof buf, "%Y-%m-%d at %H.%M.%S", &local) == 0)
    return "now";
  return buf;
}

fs::path free_capture_name(const fs::path& dir, const std::string& stamp) {
  std::error_code ec;
  fs::path first = dir / ("Screenshot " + stamp + ".png");
  if (!fs::exists(fs::symlink_status(first, ec))) return first;
  for (unsigned long n = 2;; ++n) {
    fs::path next = dir / ("Screenshot " + stamp + " " + std::to_string(n) + ".png");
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
    int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd >= 0) {
      ::close(fd);
      return candidate;
    }
    if (errno != EEXIST) return std::nullopt;
  }
  return std::nullopt;
}

std::optional<std::string> xdg_pictures_dir(const fs::path& user_dirs_file, const std::string& home) {
  std::ifstream in(user_dirs_file);
  std::string line;
  std::optional<std::string> found;
  while (std::getline(in, line)) {
    std::string t = text::trim(line);
    const std::string key = "XDG_PICTURES_DIR=";
    if (t.rfind(key, 0) != 0) continue;
    std::string value = t.substr(key.size());
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    found = expand_home(value, home);
  }
  return found;
}

fs::path save_dir_for(const std::string& home, const std::optional<std::string>& pictures_dir) {
  if (pictures_dir && !pictures_dir->empty()) {
    fs::path shots = fs::path(*pictures_dir) / "Screenshots";
    if (is_dir(shots)) return shots;
  }
  return home + "/Desktop";
}

fs::path save_dir() {
  std::string home = env_or_empty("HOME");
  std::string config = env_or_empty("XDG_CONFIG_HOME");
  fs::path config_dir = config.empty() ? fs::path(home) / ".config" : fs::path(config);
  return save_dir_for(home, xdg_pictures_dir(config_dir / "user-dirs.dirs", home));
}

bool is_capture(const fs::path& path) {
  auto dir = shots_dir();
  if (!dir) return false;
  std::error_code ec;
  fs::path canonical_dir = fs::canonical(*dir, ec);
  if (ec) return false;
  fs::path canonical = fs::canonical(path, ec);
  if (ec) return false;
  return canonical.parent_path() == canonical_dir;
}

void discard(const fs::path& path) {
  if (!is_capture(path)) return;
  std::error_code ec;
  fs::remove(fs::canonical(path, ec), ec);
}

Result<fs::path, std::string> accept_edit(const fs::path& path, std::span<const std::uint8_t> bytes) {
  if (!is_capture(path)) return fail(std::string("not a screenshot"));
  std::error_code ec;
  fs::path canonical = fs::canonical(path, ec);
  if (ec) return fail(std::string("not a screenshot"));
  if (!bytes.empty()) PW_TRY(replace_file(canonical, bytes));
  return canonical;
}

}  // namespace pw::screenshot

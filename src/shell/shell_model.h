// The shell's decisions that need no display: opened URLs, the tray menu's
// table and actions, the settings the shell reads, the cache sweep and the
// system version.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "platform/tray.h"

namespace pw::fw::store {
class Store;
}

namespace pw::shell {

inline constexpr std::string_view kUrlScheme = "plexiwander";

// ---- opened URLs ----

// A link of our own scheme (compared exactly).
bool is_app_link(std::string_view url);
// The local paths of the file: URLs (host empty or "localhost",
// percent-decoded, invalid UTF-8 replaced), in the order given.
std::vector<std::string> opened_file_paths(const std::vector<std::string>& urls);

// ---- the tray menu ----

using platform::TrayItemSpec;
using platform::TrayKind;

// The ten items and three separators, in menu order.
std::vector<TrayItemSpec> tray_menu_model();

struct CaptureRow {
  std::string mode, id, text, icon;
};
// area, window, screen.
const std::vector<CaptureRow>& capture_rows();

enum class TrayAction { ShowMain, Capture, Follow, Review, Settings, ToggleWheel, ToggleLogin, Quit, None };
TrayAction tray_action(std::string_view id);

// The maker's profile page that "follow" opens.
inline constexpr const char* kFollowUrl = "https://x.com/plexiwander";

// ---- settings the shell reads (a JSON boolean counts, anything else is
// the default; no store is the default too) ----

bool keep_running_in_background(const fw::store::Store* store);
bool background_notice_shown(const fw::store::Store* store);
bool telemetry_enabled(const fw::store::Store* store);
bool quick_drop_enabled(const fw::store::Store* store);
bool onboarding_due(const fw::store::Store* store);
std::optional<bool> launch_at_login_setting(const fw::store::Store* store);

// ---- small commands ----

// VERSION_ID of an os-release file, trimmed; "" when it cannot be read.
std::string os_version_from(const std::filesystem::path& os_release);
std::string os_version();

// The name the user's marks on documents carry: the full name the system has for them, else the
// login name ("Unknown" is what GLib answers when it has no full name).
std::string user_display_name_from(const std::string& real_name, const std::string& login);
std::string user_display_name();

// Removes the entries of `dir` whose names start with "plexiwander" or
// "pw-" (folders whole, links as files), except the paths in use at or
// below them, and answers how many entries lost anything.
Result<std::uint32_t, std::string> clear_cache_in(const std::filesystem::path& dir);
// The same in the private temporary folder.
Result<std::uint32_t, std::string> clear_conversion_cache();

}  // namespace pw::shell

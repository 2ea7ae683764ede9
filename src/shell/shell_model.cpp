/*
 * Decides, without touching any window, how the shell treats opened URLs, what its tray menu holds
 * and what each item does, which stored settings apply and with which defaults, what the system
 * version and user name are, and which temporary entries a cache sweep may delete. The tray table
 * takes its capture items from capture_rows, and tray_action maps those same three ids to Capture.
 * Setting readers all go through stored_bool, which yields nothing when there is no store, so each
 * reader's own default applies then. The sweep asks the work-file registry once for the paths in
 * use and spares those and the folders that contain them.
 */
#include "shell/shell_model.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <set>
#include <system_error>

#include <glib.h>

#include "core/paths.h"
#include "core/text.h"
#include "core/workfiles.h"
#include "framework/addons/store.h"

namespace fs = std::filesystem;

namespace pw::shell {

namespace {

// Compares byte by byte and folds ASCII case only. The casts to unsigned char keep tolower defined
// for bytes above 127, and a length mismatch rejects before any byte is read.
bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower((unsigned char)a[i]) != std::tolower((unsigned char)b[i])) return false;
  return true;
}

// No store gives nullopt, so each caller's value_or default decides.
std::optional<bool> stored_bool(const fw::store::Store* store, const char* key) {
  if (!store) return std::nullopt;
  return fw::store::bool_value(*store, key);
}

}  // namespace

// Case-sensitive, unlike the file: check below. The scheme text alone fails the size test, and a
// longer word that starts with the scheme fails the colon test.
bool is_app_link(std::string_view url) {
  return url.size() > kUrlScheme.size() && url.substr(0, kUrlScheme.size()) == kUrlScheme &&
         url[kUrlScheme.size()] == ':';
}

std::vector<std::string> opened_file_paths(const std::vector<std::string>& urls) {
  std::vector<std::string> out;
  for (const auto& url : urls) {
    // The prefix is matched without regard to case, so "FILE:/tmp/a" is taken like "file:/tmp/a".
    if (url.size() < 5 || !iequals(std::string_view(url).substr(0, 5), "file:")) continue;
    std::string_view rest = std::string_view(url).substr(5);
    if (rest.substr(0, 2) == "//") {
      rest.remove_prefix(2);
      size_t slash = rest.find('/');
      if (slash == std::string_view::npos) continue;
      std::string_view host = rest.substr(0, slash);
      if (!host.empty() && !iequals(host, "localhost")) continue;
      rest.remove_prefix(slash);
    }
    // Only absolute paths survive, so "file:tmp/a" is dropped here.
    if (rest.empty() || rest[0] != '/') continue;
    // A query or fragment is not part of the path.
    if (size_t cut = rest.find_first_of("?#"); cut != std::string_view::npos) rest = rest.substr(0, cut);
    // Strict decoding drops a URL with a malformed escape instead of passing it through. A decoded
    // NUL ("%00") also drops it, because it would cut the path short at any C call.
    auto decoded = text::percent_decode_strict(rest);
    if (!decoded || decoded->find('\0') != std::string::npos) continue;
    // The bytes as they are: a name that is not UTF-8 names that file only.
    out.push_back(std::move(*decoded));
  }
  return out;
}

// Separators carry an empty id, which tray_action maps to None.
std::vector<TrayItemSpec> tray_menu_model() {
  std::vector<TrayItemSpec> items;
  items.push_back({"open", TrayKind::IconItem, "Open Plexiwander", "", "app"});
  items.push_back({"", TrayKind::Separator, "", "", ""});
  for (const auto& row : capture_rows()) items.push_back({row.id, TrayKind::IconItem, row.text, "", row.icon});
  items.push_back({"", TrayKind::Separator, "", "", ""});
  items.push_back({"follow", TrayKind::Plain, "Follow on X", "", ""});
  items.push_back({"review", TrayKind::Plain, "Write a Review", "", ""});
  items.push_back({"", TrayKind::Separator, "", "", ""});
  items.push_back({"wheel", TrayKind::Check, "Convert Wheel", "", ""});
  items.push_back({"login", TrayKind::Check, "Launch at Login", "", ""});
  items.push_back({"settings", TrayKind::IconItem, "Settings\u2026", "<Control>comma", "settings"});
  items.push_back({"quit", TrayKind::Plain, "Quit Plexiwander", "<Control>q", ""});
  return items;
}

// Built once as a function-local static and returned by reference for the program's lifetime. Each
// row gives the mode, the tray id, the label and the icon name, and those tray ids are the ones
// tray_action treats as Capture.
const std::vector<CaptureRow>& capture_rows() {
  static const std::vector<CaptureRow> rows = {
      {"area", "shot-area", "Capture Area", "area"},
      {"window", "shot-window", "Capture Window", "window"},
      {"screen", "shot-screen", "Capture Screen", "screen"},
  };
  return rows;
}

// Any id not listed, including a separator's empty id, gives None.
TrayAction tray_action(std::string_view id) {
  if (id == "open") return TrayAction::ShowMain;
  if (id == "shot-area" || id == "shot-window" || id == "shot-screen") return TrayAction::Capture;
  if (id == "follow") return TrayAction::Follow;
  if (id == "review") return TrayAction::Review;
  if (id == "settings") return TrayAction::Settings;
  if (id == "wheel") return TrayAction::ToggleWheel;
  if (id == "login") return TrayAction::ToggleLogin;
  if (id == "quit") return TrayAction::Quit;
  return TrayAction::None;
}

// Defaults differ per setting: keeping running in the background and quick drop default to on,
// while the notice flag and telemetry default to off.
bool keep_running_in_background(const fw::store::Store* s) {
  return stored_bool(s, "keepRunningInBackground").value_or(true);
}
bool background_notice_shown(const fw::store::Store* s) {
  return stored_bool(s, "backgroundNoticeShown").value_or(false);
}
bool telemetry_enabled(const fw::store::Store* s) { return stored_bool(s, "telemetryEnabled").value_or(false); }
bool quick_drop_enabled(const fw::store::Store* s) { return stored_bool(s, "quickDropEnabled").value_or(true); }
// Onboarding ends as soon as any one of the three flags is stored true. A missing store, or flags
// that are absent or false, leave it due.
bool onboarding_due(const fw::store::Store* s) {
  for (const char* key : {"wheelIntroComplete", "sourceComplete", "setupComplete"})
    if (stored_bool(s, key).value_or(false)) return false;
  return true;
}
std::optional<bool> launch_at_login_setting(const fw::store::Store* s) { return stored_bool(s, "launchAtLogin"); }

// Returns at the first VERSION_ID= line. For example, VERSION_ID="22.04" followed by \r is
// trimmed, has its matching quotes stripped and gives 22.04. A lone leading quote stays in the
// value. A value that is not valid UTF-8 gives "" rather than a repaired string, and an unreadable
// file gives "" because getline fails at once.
std::string os_version_from(const fs::path& os_release) {
  std::ifstream in(os_release);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VERSION_ID=", 0) != 0) continue;
    std::string v = line.substr(11);
    auto trim = [](std::string& t) {
      size_t a = t.find_first_not_of(" \t\r\n"), b = t.find_last_not_of(" \t\r\n");
      t = a == std::string::npos ? "" : t.substr(a, b - a + 1);
    };
    trim(v);
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) v = v.substr(1, v.size() - 2);
    trim(v);
    return text::utf8_lossy(v) == v ? v : "";
  }
  return "";
}

// /usr/lib/os-release is read only when /etc/os-release gave nothing.
std::string os_version() {
  std::string v = os_version_from("/etc/os-release");
  return v.empty() ? os_version_from("/usr/lib/os-release") : v;
}

// A real name that is empty after trimming, or that is exactly "Unknown", falls back to the
// trimmed login name.
std::string user_display_name_from(const std::string& real_name, const std::string& login) {
  auto trimmed = [](const std::string& t) {
    size_t a = t.find_first_not_of(" \t\r\n"), b = t.find_last_not_of(" \t\r\n");
    return a == std::string::npos ? std::string() : t.substr(a, b - a + 1);
  };
  std::string real = trimmed(text::utf8_lossy(real_name));
  if (!real.empty() && real != "Unknown") return real;
  return trimmed(text::utf8_lossy(login));
}

std::string user_display_name() {
  const char* real = g_get_real_name();
  const char* login = g_get_user_name();
  return user_display_name_from(real ? real : "", login ? login : "");
}

namespace {

// Removes `entry` (a folder whole, a link as a file) except what is in use
// at or below it; answers whether anything went.
bool remove_unused(const fs::directory_entry& entry, const std::set<std::string>& in_use) {
  // Entries are matched against the in-use set by their absolute, lexically normalized path.
  const std::string key = fs::absolute(entry.path()).lexically_normal().string();
  if (in_use.contains(key)) return false;
  std::error_code ec;
  // A symlink to a folder counts as a file, so only the link is removed and its target is left
  // alone. An error from either query also counts as not a folder.
  const bool is_dir = entry.is_directory(ec) && !entry.is_symlink(ec) && !ec;
  // The trailing slash matters. For key "/tmp/pw-1", lower_bound("/tmp/pw-1/") may land on a
  // sibling "/tmp/pw-10", but starts_with rejects it, so only real descendants make the folder
  // survive.
  auto below = in_use.lower_bound(key + "/");
  if (is_dir && below != in_use.end() && below->starts_with(key + "/")) {
    // Something in there is still open (a screenshot in the editor): only
    // the rest goes.
    bool any = false;
    fs::directory_iterator it(entry.path(), ec);
    // The recursive call comes before "|| any" so that it runs for every child and is never
    // short-circuited. The folder itself stays, and the result says whether any child went.
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) any = remove_unused(*it, in_use) || any;
    return any;
  }
  if (is_dir) fs::remove_all(entry.path(), ec);
  else fs::remove(entry.path(), ec);
  // Counts as removed only if the removal reported no error.
  return !ec;
}

}  // namespace

// An unopenable folder is an error. An error during iteration ends the loop and returns the count
// so far.
Result<std::uint32_t, std::string> clear_cache_in(const fs::path& dir) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return fail(ec.message());
  std::uint32_t removed = 0;
  // What running conversions and open editors hold stays.
  const auto in_use = work::paths_in_use();
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::string name = text::utf8_lossy(it->path().filename().string());
    // Entries whose names have neither prefix are never touched.
    if (name.rfind("plexiwander", 0) != 0 && name.rfind("pw-", 0) != 0) continue;
    if (remove_unused(*it, in_use)) ++removed;
  }
  return removed;
}

Result<std::uint32_t, std::string> clear_conversion_cache() {
  auto dir = pw::private_temp_dir();
  if (!dir) return fail(dir.error());
  return clear_cache_in(*dir);
}

}  // namespace pw::shell

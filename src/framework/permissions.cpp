/*
 * Decides whether a page may call a command, using a fixed grant table. Remote pages are refused
 * everything. Local pages may call the program's own commands from any window. A "plugin:" command
 * also needs the window to be one of the listed labels and the plugin and command pair to appear
 * in the table. refusal_text builds the message sent back for a refused call.
 */
#include "framework/permissions.h"

#include <algorithm>
#include <array>
#include <vector>

namespace pw::fw {

namespace {
// One plugin's granted commands; the views point at string literals, so the table needs no storage
// of its own.
struct Grant {
  std::string_view plugin;
  std::vector<std::string_view> commands;
};

// Every grant names the same three windows and the local origin only.
constexpr std::array<std::string_view, 3> kGrantedWindows = {"main", "quickdrop", "quickdrop-editor"};

// Looked up by exact, case-sensitive match on both the plugin name and the command name; a plugin
// missing from here grants nothing.
const Grant kGrants[] = {
    {"app", {"bundle_type", "identifier", "name", "register_listener", "remove_listener",
             "supports_multiple_windows", "framework_version", "version"}},
    {"autostart", {"disable", "enable", "is_enabled"}},
    {"deep-link", {"get_current"}},
    {"dialog", {"ask", "confirm", "message", "open", "save"}},
    {"event", {"emit", "emit_to", "listen", "unlisten"}},
    {"fs", {"copy_file", "exists", "mkdir", "open", "read_dir", "read_file", "read_text_file",
            "read_text_file_lines", "read_text_file_lines_next", "stat", "write", "write_file"}},
    {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
    {"menu", {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new",
              "popup", "prepend", "remove", "remove_at", "set_accelerator", "set_as_app_menu",
              "set_as_help_menu_for_nsapp", "set_as_window_menu", "set_as_windows_menu_for_nsapp",
              "set_checked", "set_enabled", "set_icon", "set_text", "text"}},
    {"path", {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
              "resolve_directory"}},
    {"process", {"exit", "restart"}},
    {"resources", {"close"}},
    {"shell", {"open"}},
    {"store", {"clear", "delete", "entries", "get", "get_store", "has", "keys", "length", "load", "reload",
               "reset", "save", "set", "values"}},
    {"tray", {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template",
              "set_icon_with_as_template", "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path",
              "set_title", "set_tooltip", "set_visible"}},
    {"updater", {"check", "download", "download_and_install", "install"}},
    {"webview", {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
    {"window", {"activity_name", "available_monitors", "center", "current_monitor", "cursor_position",
                "get_all_windows", "hide", "inner_position", "inner_size", "internal_toggle_maximize",
                "is_always_on_top", "is_closable", "is_decorated", "is_enabled", "is_focused",
                "is_fullscreen", "is_maximizable", "is_maximized", "is_minimizable", "is_minimized",
                "is_resizable", "is_visible", "monitor_from_point", "outer_position", "outer_size",
                "primary_monitor", "scale_factor", "scene_identifier", "set_fullscreen", "set_size", "set_theme",
                "start_dragging", "theme", "title"}},
};
}  // namespace

bool command_allowed(std::string_view command, std::string_view window_label, Origin origin) {
  // Remote pages are refused before any parsing, even for the program's own commands.
  if (origin != Origin::Local) return false;
  constexpr std::string_view prefix = "plugin:";
  // A command shorter than the prefix is compared whole against it and, not matching, counts as an
  // own command.
  if (command.substr(0, prefix.size()) != prefix) return true;
  if (std::find(kGrantedWindows.begin(), kGrantedWindows.end(), window_label) == kGrantedWindows.end())
    return false;
  // For "plugin:fs|read_file" this gives plugin "fs" and cmd "read_file"; a prefixed command
  // without a bar is refused.
  std::string_view rest = command.substr(prefix.size());
  auto bar = rest.find('|');
  if (bar == std::string_view::npos) return false;
  std::string_view plugin = rest.substr(0, bar), cmd = rest.substr(bar + 1);
  // The scan continues past a matching plugin whose list lacks cmd, so a refusal comes only when
  // no entry in the whole table grants it.
  for (const auto& g : kGrants) {
    if (g.plugin != plugin) continue;
    for (auto c : g.commands)
      if (c == cmd) return true;
  }
  return false;
}

// For "plugin:shell|open" on window "about" this gives: plugin:shell|open not allowed on window
// "about": no grant in the command permissions.
std::string refusal_text(std::string_view command, std::string_view window_label) {
  return std::string(command) + " not allowed on window \"" + std::string(window_label) +
         "\": no grant in the command permissions";
}

}  // namespace pw::fw

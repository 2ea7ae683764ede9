// The built-in application configuration: identity, the windows created at
// start, the pages' content-security policy and the asset-protocol scope.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/result.h"

namespace pw::fw {

// Names of our two URL schemes.
inline constexpr const char* kAppScheme = "pw";
inline constexpr const char* kAssetScheme = "asset";

struct WindowConfig {
  std::string label;
  std::string page;  // path under the application scheme, e.g. "index.html"
  std::optional<std::string> title;
  int width = 800, height = 600;
  std::optional<std::pair<int, int>> min_size;
  bool center = true;
  bool visible = true;
  bool decorations = true;
  bool overlay_title_bar = false;
  bool resizable = true, maximizable = true, minimizable = true, closable = true;
  bool focus = true;
  bool always_on_top = false;
  bool skip_taskbar = false;
  bool shadow = true;
  bool drag_drop = true;
  bool create_at_start = true;
  // False: the page waits for Window::load_page, so a window that is only
  // needed later starts no web process beside the first screen's.
  bool load_page_at_creation = true;
};

// One directive of a content-security policy with its sources, in order.
using CspDirective = std::pair<std::string, std::vector<std::string>>;

struct TrayConfig {
  std::string id = "main";
  std::string icon = "icons/tray.png";
  bool icon_as_template = true;
  std::string tooltip = "Plexiwander";
  bool menu_on_left_click = true;
};

struct AppConfig {
  std::string product_name = "Plexiwander";
  std::string identifier = "com.plexiwander.app";
  std::string version = "1.8.0";
  std::string package_name = "plexiwander";
  std::string dev_url = "http://localhost:1420";
  std::vector<WindowConfig> windows;
  std::vector<CspDirective> csp;
  std::vector<CspDirective> dev_csp;
  // Patterns such as "$DOCUMENT/**", resolved when the application starts.
  std::vector<std::string> asset_scope;
  std::vector<std::string> fs_scope;
  TrayConfig tray;
  std::vector<std::string> url_schemes = {"plexiwander"};
  std::vector<std::string> external_bin = {"engines/ffmpeg", "engines/qpdf", "engines/tesseract",
                                           "engines/transcribe"};
  std::string updater_endpoint;
  std::string updater_pubkey;

  const WindowConfig* window(std::string_view label) const;
};

// The configuration itself (cheap here, but kept off the main stack as the
// start-up order requires).
AppConfig make_app_config();

// Builds the configuration on a thread of its own with an 8 MiB stack and
// joins it. Fails only when no such thread could be started.
Result<AppConfig, std::string> build_config_on_own_thread();

}  // namespace pw::fw

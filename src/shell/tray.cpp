/*
 * Builds the tray from the shell's menu table and registers the tray and the states of its two
 * check items with the app. Until build_tray has succeeded, tray() gives null. A check item whose
 * tray is unset makes set_check_quietly do nothing and check_mark give none.
 */
#include "shell/tray.h"

#include <fstream>
#include <system_error>

#include "core/session.h"
#include "framework/appearance.h"
#include "shell/shell_model.h"
#include "menu_icons/menu_icons.h"

namespace fs = std::filesystem;

namespace pw::shell {

void set_check_quietly(TrayCheckItem& item, bool checked) {
  if (item.tray) item.tray->set_checked_quietly(item.id, checked);
}

std::optional<bool> check_mark(const TrayCheckItem& item) {
  return item.tray ? item.tray->checked(item.id) : std::nullopt;
}

// Looked up by type among the app's states. It is null until build_tray registers the menu.
std::shared_ptr<platform::Tray> tray(fw::App& app) { return app.state<platform::Tray>(); }

Result<void, std::string> build_tray(fw::App& app, bool wheel_on, bool login_on, platform::TrayChoice on_choose) {
  // The tray icon the configuration names ("main").
  std::optional<platform::TrayIndicator> indicator;
  // The panel icon is written only when the configuration names a tray id. It is re-rendered on
  // each build with the desktop's current dark setting.
  if (const auto& cfg = app.config().tray; !cfg.id.empty()) {
    fs::path dir = app.data_dir() / "tray";
    std::error_code ec;
    fs::create_directories(dir, ec);
    auto png = menu_icons::png("app", fw::appearance::desktop_dark());
    std::ofstream(dir / "plexiwander-tray.png", std::ios::binary)
        .write(reinterpret_cast<const char*>(png.data()), std::streamsize(png.size()));
    // The icon name is the stem of the file just written, and the folder is where the indicator
    // looks for it.
    indicator = platform::TrayIndicator{"plexiwander-" + cfg.id, cfg.tooltip, dir, "plexiwander-tray"};
  }
  // The menu's pictures sit on the desktop's panel, so they follow the
  // desktop's wish rather than the page's choice.
  auto pictures = [](const std::string& name) { return menu_icons::png(name, fw::appearance::desktop_dark()); };
  auto built = platform::Tray::build(tray_menu_model(), pictures, std::move(on_choose), indicator);
  if (!built) return fail(built.error());
  std::shared_ptr<platform::Tray> menu = *built;
  // The marks are set quietly so that restoring the saved state does not run the items' actions.
  menu->set_checked_quietly("wheel", wheel_on);
  menu->set_checked_quietly("login", login_on);
  // No drag monitor runs in a Wayland session (see setup_quickdrop).
  if (session::current() == session::Kind::Wayland) menu->set_sensitive("wheel", false);

  auto wheel = std::make_shared<TrayWheelItem>();
  wheel->tray = menu;
  wheel->id = "wheel";
  auto login = std::make_shared<TrayLoginItem>();
  login->tray = menu;
  login->id = "login";
  // Registration happens only after a successful build, so a failed build leaves tray() null.
  app.states().manage<platform::Tray>(menu);
  app.states().manage<TrayWheelItem>(wheel);
  app.states().manage<TrayLoginItem>(login);
  // The callback holds a shared_ptr, so the menu stays alive as long as the appearance callback
  // does.
  fw::appearance::on_change([menu] { menu->refresh_pictures(); });
  return {};
}

}  // namespace pw::shell

// The tray in the running shell: the menu built from the shell's model, and
// the state objects of its two check items.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/result.h"
#include "framework/app.h"
#include "platform/tray.h"

namespace pw::shell {

// A check item of the tray, registered once the menu exists. Its lock is
// held while its mark and the setting behind it change together.
struct TrayCheckItem {
  std::mutex mutex;
  std::shared_ptr<platform::Tray> tray;
  std::string id;
};
struct TrayWheelItem : TrayCheckItem {};
struct TrayLoginItem : TrayCheckItem {};

// Sets a check mark from code without running the item's action.
void set_check_quietly(TrayCheckItem& item, bool checked);
// The mark; none when the tray has no such item.
std::optional<bool> check_mark(const TrayCheckItem& item);

// The built tray, or null before setup built it.
std::shared_ptr<platform::Tray> tray(fw::App& app);

// Builds the menu and the panel icon the configuration names and registers
// the tray and its check items. `on_choose` gets every chosen item's id.
Result<void, std::string> build_tray(fw::App& app, bool wheel_on, bool login_on, platform::TrayChoice on_choose);

}  // namespace pw::shell

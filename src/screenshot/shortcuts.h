// The capture shortcuts: the saved setting, the registered bindings and the
// tray items that show them.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/result.h"
#include "screenshot/screenshot.h"

namespace pw::screenshot {

struct Binding {
  std::uint32_t id = 0;  // as the global-shortcut add-on assigns it
  Mode mode = Mode::Screen;
};

// A tray capture item; the setter shows a saved shortcut text as its
// accelerator, or clears it with nullopt.
struct TrayItem {
  Mode mode = Mode::Screen;
  std::function<void(const std::optional<std::string>& shortcut)> set_accelerator;
};

// State object registered at start-up. The two lists have their own locks
// and no code holds both at once.
struct Screenshots {
  std::mutex bindings_mutex;
  std::vector<Binding> bindings;
  std::mutex tray_mutex;
  std::vector<TrayItem> tray_items;

  std::optional<Mode> mode_for(std::uint32_t id);
};

// The saved "screenshotShortcuts" value: (mode, text) in key order; other
// keys, non-texts and empty texts are dropped; a non-object gives none.
std::vector<std::pair<Mode, std::string>> saved(const std::optional<nlohmann::json>& value);

// The global-shortcut add-on as the apply step sees it.
class ShortcutKeys {
 public:
  virtual ~ShortcutKeys() = default;
  virtual void unregister_all() = 0;
  // Parses and registers one saved text; answers its id.
  virtual Result<std::uint32_t, std::string> register_text(const std::string& text) = 0;
};

// Unregisters everything, registers the saved entries, replaces the
// bindings and the tray accelerators; answers the names of the modes whose
// shortcut could not be parsed or registered.
std::vector<std::string> apply_shortcuts(Screenshots& state, const std::vector<std::pair<Mode, std::string>>& entries,
                                         ShortcutKeys& keys);

void set_tray_items(Screenshots& state, std::vector<TrayItem> items);

}  // namespace pw::screenshot

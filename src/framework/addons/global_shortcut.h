// Global shortcuts on keybinder (X11). The pages have no commands here: the
// back end registers its own shortcuts through GlobalShortcuts.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "framework/app.h"

namespace pw::fw {

struct HotKey {
  uint32_t id = 0;          // stable for the same combination
  std::string accelerator;  // keybinder's form, e.g. "<Control><Super>4"
};

// Parses "Control+Alt+Shift+Command+KeyA" style texts (modifiers in any
// order, then one key: KeyA, Digit4, F1, Space, ArrowUp … or a plain "A").
// Command, Cmd, Super and Meta map to Super; Control and Ctrl to Control;
// CommandOrControl to Control.
Result<HotKey, std::string> parse_hotkey(std::string_view text);

enum class ShortcutState { Pressed, Released };
// One handler for every shortcut, on the main thread.
using ShortcutHandler = std::function<void(App&, uint32_t id, ShortcutState)>;

// State object registered by the add-on.
class GlobalShortcuts {
 public:
  explicit GlobalShortcuts(App& app, ShortcutHandler handler) : app_(app), handler_(std::move(handler)) {}
  // Fails when the combination is taken by another program.
  Result<void, std::string> register_hotkey(const HotKey& key);
  void unregister(uint32_t id);
  void unregister_all();
  bool is_registered(uint32_t id) const;
  // The bound combinations in keybinder's form, sorted.
  std::vector<std::string> accelerators() const;

 private:
  static void on_key(const char* keystring, void* data);
  App& app_;
  ShortcutHandler handler_;
  mutable std::mutex mu_;
  std::map<uint32_t, std::string> bound_;
  std::map<std::string, uint32_t> by_accelerator_;
};

Addon global_shortcut_addon(ShortcutHandler handler);

}  // namespace pw::fw

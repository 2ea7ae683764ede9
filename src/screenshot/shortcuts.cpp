/*
 * Turns the saved shortcut setting into (mode, text) pairs, registers them, and publishes the
 * resulting id-to-mode bindings for mode_for to look up when a shortcut fires. The tray items show
 * the saved texts as accelerators. The two locks are taken one after the other and never nested.
 */
#include "screenshot/shortcuts.h"

namespace pw::screenshot {

// Ids that are not registered answer nullopt.
std::optional<Mode> Screenshots::mode_for(std::uint32_t id) {
  std::lock_guard lock(bindings_mutex);
  for (const auto& b : bindings)
    if (b.id == id) return b.mode;
  return std::nullopt;
}

std::vector<std::pair<Mode, std::string>> saved(const std::optional<nlohmann::json>& value) {
  std::vector<std::pair<Mode, std::string>> out;
  if (!value || !value->is_object()) return out;
  // A plain json object iterates its keys in sorted order, so "area" comes before "screen" and
  // "window".
  for (const auto& [key, text] : value->items()) {
    auto mode = mode_from_name(key);
    if (!mode || !text.is_string()) continue;
    auto s = text.get<std::string>();
    if (!s.empty()) out.emplace_back(*mode, std::move(s));
  }
  return out;
}

std::vector<std::string> apply_shortcuts(Screenshots& state, const std::vector<std::pair<Mode, std::string>>& entries,
                                         ShortcutKeys& keys) {
  // Everything is unregistered first, so a mode whose text now fails loses its binding instead of
  // keeping the old one.
  keys.unregister_all();
  std::vector<Binding> bindings;
  std::vector<std::string> failed;
  for (const auto& [mode, text] : entries) {
    auto id = keys.register_text(text);
    if (id) bindings.push_back({*id, mode});
    else failed.emplace_back(mode_name(mode));
  }
  {
    std::lock_guard lock(state.bindings_mutex);
    state.bindings = std::move(bindings);
  }
  // The tray shows what was saved, also when its registration failed.
  std::lock_guard lock(state.tray_mutex);
  for (const auto& item : state.tray_items) {
    if (!item.set_accelerator) continue;
    std::optional<std::string> shown;
    // The first entry for the item's mode wins, and a mode with no entry clears the item's
    // accelerator.
    for (const auto& [mode, text] : entries)
      if (mode == item.mode) {
        shown = text;
        break;
      }
    item.set_accelerator(shown);
  }
  return failed;
}

void set_tray_items(Screenshots& state, std::vector<TrayItem> items) {
  std::lock_guard lock(state.tray_mutex);
  state.tray_items = std::move(items);
}

}  // namespace pw::screenshot

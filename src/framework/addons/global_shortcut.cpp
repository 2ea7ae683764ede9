/*
 * Turns shortcut texts from the settings screen into keybinder accelerators and keeps the grabs
 * for them. parse_hotkey splits the text on '+', reads every part but the last as a modifier, maps
 * the last through key_name, and hashes the accelerator into a numeric id. GlobalShortcuts binds
 * each accelerator with keybinder and keeps two maps, id to accelerator and accelerator to id, in
 * step under one mutex. When keybinder reports a key, on_key finds its id in the second map and
 * passes it to the single handler. The add-on calls keybinder_init before it creates the state
 * object.
 */
#include "framework/addons/global_shortcut.h"

#include <keybinder.h>

#include <cctype>
#include <vector>

#include "core/session.h"
#include "core/text.h"
#include "framework/addons/common.h"

namespace pw::fw {

namespace {

using text::ascii_lower;

// Key code names of the settings screen to X key names.
std::optional<std::string> key_name(std::string_view key) {
  // Looked up after the input is lowercased, so every key here is lowercase; the values are the X
  // key names keybinder expects.
  static const std::map<std::string, std::string> named = {
      {"space", "space"},         {"enter", "Return"},       {"return", "Return"},      {"escape", "Escape"},
      {"esc", "Escape"},          {"tab", "Tab"},            {"backspace", "BackSpace"}, {"delete", "Delete"},
      {"insert", "Insert"},       {"home", "Home"},          {"end", "End"},            {"pageup", "Page_Up"},
      {"pagedown", "Page_Down"},  {"arrowup", "Up"},         {"arrowdown", "Down"},     {"arrowleft", "Left"},
      {"arrowright", "Right"},    {"up", "Up"},              {"down", "Down"},          {"left", "Left"},
      {"right", "Right"},         {"minus", "minus"},        {"equal", "equal"},        {"comma", "comma"},
      {"period", "period"},       {"slash", "slash"},        {"backslash", "backslash"}, {"bracketleft", "bracketleft"},
      {"bracketright", "bracketright"}, {"semicolon", "semicolon"}, {"quote", "apostrophe"}, {"backquote", "grave"},
      {"printscreen", "Print"},   {"print", "Print"},
  };
  std::string k = ascii_lower(key);
  if (auto it = named.find(k); it != named.end()) return it->second;
  // "KeyA" style codes: exactly four characters with a letter after "key", so "KeyA" gives "a";
  // "KeyAB" falls through and fails.
  if (k.size() == 4 && k.rfind("key", 0) == 0 && std::isalpha(static_cast<unsigned char>(k[3]))) return k.substr(3);
  // "Digit4" gives "4"; only a single digit is accepted.
  if (k.size() == 6 && k.rfind("digit", 0) == 0 && std::isdigit(static_cast<unsigned char>(k[5]))) return k.substr(5);
  // A lone letter or digit passes through lowercased: "A" becomes "a".
  if (k.size() == 1 && std::isalnum(static_cast<unsigned char>(k[0]))) return k;
  // Function keys: "f12" builds n = 12 and gives "F12"; any non-digit after the f fails at once,
  // and "f0" or "f25" fall through to failure.
  if (k.size() >= 2 && k.size() <= 3 && k[0] == 'f') {
    int n = 0;
    for (size_t i = 1; i < k.size(); ++i) {
      if (!std::isdigit(static_cast<unsigned char>(k[i]))) return std::nullopt;
      n = n * 10 + (k[i] - '0');
    }
    if (n >= 1 && n <= 24) return "F" + std::to_string(n);
  }
  return std::nullopt;
}

// Each byte is XORed in and the value then multiplied, wrapping modulo 2^32, so the same
// accelerator always yields the same id.
uint32_t fnv1a(std::string_view s) {
  uint32_t h = 2166136261u;
  for (unsigned char c : s) {
    h ^= c;
    h *= 16777619u;
  }
  return h;
}

}  // namespace

Result<HotKey, std::string> parse_hotkey(std::string_view text) {
  std::vector<std::string> parts;
  size_t start = 0;
  // Runs up to i == size so the last part is pushed too: "Ctrl+A" gives ["Ctrl", "A"], and a
  // trailing '+' gives an empty last part.
  for (size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == '+') {
      std::string p(text.substr(start, i - start));
      while (!p.empty() && p.front() == ' ') p.erase(p.begin());
      while (!p.empty() && p.back() == ' ') p.pop_back();
      parts.push_back(p);
      start = i + 1;
    }
  }
  auto bad = [&] { return fail("not a shortcut: " + std::string(text)); };
  // An empty key, as in "" or "Ctrl+", fails the whole text.
  if (parts.empty() || parts.back().empty()) return bad();
  bool ctrl = false, alt = false, shift = false, super = false;
  // An empty middle part ("Ctrl++A") is an unknown modifier and fails; a repeated modifier only
  // sets its flag again, so "Ctrl+Ctrl+A" equals "Ctrl+A".
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    std::string m = ascii_lower(parts[i]);
    if (m == "control" || m == "ctrl" || m == "commandorcontrol" || m == "cmdorctrl") ctrl = true;
    else if (m == "alt" || m == "option") alt = true;
    else if (m == "shift") shift = true;
    else if (m == "command" || m == "cmd" || m == "super" || m == "meta") super = true;
    else return bad();
  }
  auto key = key_name(parts.back());
  if (!key) return bad();
  // Modifiers in one fixed order, so the same combination has one id.
  std::string accel;
  if (ctrl) accel += "<Control>";
  if (alt) accel += "<Alt>";
  if (shift) accel += "<Shift>";
  if (super) accel += "<Super>";
  accel += *key;
  // Example: "Shift+Ctrl+KeyA" becomes "<Control><Shift>a", the same text and id as
  // "Ctrl+Shift+A".
  return HotKey{fnv1a(accel), accel};
}

// Static so it can serve as keybinder's C callback; data is the GlobalShortcuts passed in
// register_hotkey.
void GlobalShortcuts::on_key(const char* keystring, void* data) {
  auto* self = static_cast<GlobalShortcuts*>(data);
  uint32_t id = 0;
  {
    // The lock covers only the lookup; the handler runs after it is released, so it may register
    // or unregister shortcuts without deadlocking on the non-recursive mutex.
    std::lock_guard lock(self->mu_);
    // A string that is no longer bound is ignored; a null string is looked up as empty.
    auto it = self->by_accelerator_.find(keystring ? keystring : "");
    if (it == self->by_accelerator_.end()) return;
    id = it->second;
  }
  if (self->handler_) self->handler_(self->app_, id, ShortcutState::Pressed);
}

Result<void, std::string> GlobalShortcuts::register_hotkey(const HotKey& key) {
  // Under XWayland a grab sees keys only while an X11 window has focus.
  if (session::current() == session::Kind::Wayland)
    return fail(std::string("global shortcuts need an X11 session"));
  std::lock_guard lock(mu_);
  // An id already in bound_ returns success without binding again, so repeated registration
  // changes nothing.
  if (bound_.count(key.id)) return {};
  if (!keybinder_bind(key.accelerator.c_str(), on_key, this))
    return fail("the shortcut " + key.accelerator + " is taken by another program");
  // Both maps are written only after the bind succeeded, so a refused combination leaves no entry.
  bound_[key.id] = key.accelerator;
  by_accelerator_[key.accelerator] = key.id;
  return {};
}

void GlobalShortcuts::unregister(uint32_t id) {
  std::lock_guard lock(mu_);
  auto it = bound_.find(id);
  if (it == bound_.end()) return;
  keybinder_unbind(it->second.c_str(), on_key);
  // by_accelerator_ is erased first because it->second lives in the bound_ node erased next.
  by_accelerator_.erase(it->second);
  bound_.erase(it);
}

void GlobalShortcuts::unregister_all() {
  std::lock_guard lock(mu_);
  for (const auto& [id, accel] : bound_) keybinder_unbind(accel.c_str(), on_key);
  bound_.clear();
  by_accelerator_.clear();
}

bool GlobalShortcuts::is_registered(uint32_t id) const {
  std::lock_guard lock(mu_);
  return bound_.count(id) != 0;
}

std::vector<std::string> GlobalShortcuts::accelerators() const {
  std::lock_guard lock(mu_);
  std::vector<std::string> out;
  // by_accelerator_ is ordered by its string keys, which gives the sorted result.
  for (const auto& [accel, id] : by_accelerator_) out.push_back(accel);
  return out;
}

Addon global_shortcut_addon(ShortcutHandler handler) {
  Addon a;
  a.name = "global-shortcut";
  a.init = [handler = std::move(handler)](App& app) -> Result<void, std::string> {
    keybinder_init();
    app.states().manage<GlobalShortcuts>(std::make_shared<GlobalShortcuts>(app, handler));
    return {};
  };
  return a;
}

}  // namespace pw::fw

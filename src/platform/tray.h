// The tray: an AppIndicator icon with a GtkMenu built from a plain list of
// items. What an item does is the caller's: every choice goes to the one
// callback given at build time. Main thread only.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/result.h"

namespace pw::platform {

enum class TrayKind { IconItem, Plain, Check, Separator };

struct TrayItemSpec {
  std::string id;
  TrayKind kind;
  std::string text;
  std::string accelerator;  // GTK accelerator text, "" for none
  std::string icon;         // picture name for `TrayPictures`, "" for none
};

// The PNG of a named menu picture, as the desktop's appearance wants it now.
using TrayPictures = std::function<std::span<const std::uint8_t>(const std::string& name)>;
// The id of the item the user chose.
using TrayChoice = std::function<void(const std::string& id)>;

// The panel icon: `icon_name`.png in `icon_dir`, shown under `id`.
struct TrayIndicator {
  std::string id;
  std::string title;
  std::filesystem::path icon_dir;
  std::string icon_name;
};

class Tray {
 public:
  // Without `indicator` only the menu is built (no panel icon).
  static Result<std::shared_ptr<Tray>, std::string> build(const std::vector<TrayItemSpec>& items,
                                                          TrayPictures pictures, TrayChoice on_choose,
                                                          const std::optional<TrayIndicator>& indicator);
  ~Tray();
  Tray(const Tray&) = delete;
  Tray& operator=(const Tray&) = delete;

  bool has(const std::string& id) const;
  // A check item's mark; none for a missing or other item.
  std::optional<bool> checked(const std::string& id) const;
  // Sets a mark from code: the choice callback does not run.
  void set_checked_quietly(const std::string& id, bool checked);
  void set_sensitive(const std::string& id, bool sensitive);
  // Shows a keybinder accelerator ("<Control><Super>4") beside the label,
  // or clears it.
  void set_accelerator(const std::string& id, const std::optional<std::string>& accelerator);
  // Takes every item's picture again (the appearance changed).
  void refresh_pictures();
  // As if the user chose the item (test builds drive the menu so).
  void activate(const std::string& id);

 private:
  struct Impl;
  explicit Tray(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace pw::platform

/*
 * Builds a GTK menu from a list of item specs and, when an indicator is given, attaches it to an
 * AppIndicator panel icon. Tray::build makes a widget for each non-separator spec, records it in
 * Impl::items under its id, and connects its "activate" signal to Impl::on_activate, which passes
 * the id to the single on_choose callback. The other methods look items up by id and do nothing
 * for an unknown one. Pictures come as PNG bytes from the caller's TrayPictures function, are
 * decoded and scaled to 18 pixels square, and refresh_pictures fetches them again.
 */
#include "platform/tray.h"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <map>

#include "platform/glib_handle.h"
#include "platform/pixbuf.h"

namespace pw::platform {

namespace {

// The accelerator beside an item's label, or none.
void show_accelerator(GtkWidget* item, const std::optional<std::string>& accelerator) {
  // Only items whose child is an accelerator label can show an accelerator; the others are left as
  // they are.
  if (!GTK_IS_BIN(item)) return;
  GtkWidget* label = gtk_bin_get_child(GTK_BIN(item));
  if (!label || !GTK_IS_ACCEL_LABEL(label)) return;
  guint key = 0;
  GdkModifierType mods{};
  // With no accelerator, key and mods stay zero, which clears the label's accelerator.
  if (accelerator) gtk_accelerator_parse(accelerator->c_str(), &key, &mods);
  gtk_accel_label_set_accel(GTK_ACCEL_LABEL(label), key, mods);
}

GtkWidget* picture(std::span<const std::uint8_t> png) {
  auto pix = decode_png(png);
  if (!pix) return nullptr;
  // The image is scaled to 18x18 whatever the source size; a failed decode or scale returns null
  // instead of an image.
  auto small = glib::adopt(gdk_pixbuf_scale_simple(pix.get(), 18, 18, GDK_INTERP_BILINEAR));
  return small ? gtk_image_new_from_pixbuf(small.get()) : nullptr;
}

}  // namespace

// Holds every widget and callback the Tray methods reach; build fills it once, and the methods
// reach widgets only through find.
struct Tray::Impl {
  // The widget belongs to the menu; handler is its activate connection, kept so
  // set_checked_quietly can block it; picture is the name passed to TrayPictures.
  struct Item {
    GtkWidget* widget = nullptr;
    gulong handler = 0;
    std::string picture;
  };
  GtkWidget* menu = nullptr;
  AppIndicator* indicator = nullptr;
  std::map<std::string, Item> items;
  TrayPictures pictures;
  TrayChoice on_choose;

  const Item* find(const std::string& id) const {
    auto it = items.find(id);
    return it == items.end() ? nullptr : &it->second;
  }
  // Does nothing without a pictures function; otherwise it asks for the PNG on every call, so
  // refresh_pictures gets whatever the function returns at that moment.
  void set_picture(const Item& item) {
    if (!pictures) return;
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gtk_image_menu_item_set_image(GTK_IMAGE_MENU_ITEM(item.widget), picture(pictures(item.picture)));
    G_GNUC_END_IGNORE_DEPRECATIONS
  }

  // Per-connection data holding the Impl and the item's id; build allocates it, and the closure's
  // destroy notify deletes it when the connection goes.
  struct Activation {
    Impl* tray;
    std::string id;
  };
  // The one handler for every item: it reads the id from its Activation and calls on_choose when
  // one was given.
  static void on_activate(GtkMenuItem*, gpointer data) {
    auto* a = static_cast<Activation*>(data);
    if (a->tray->on_choose) a->tray->on_choose(a->id);
  }
};

Tray::Tray(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

// The panel may still hold the menu while the process ends: it stays.
Tray::~Tray() = default;

Result<std::shared_ptr<Tray>, std::string> Tray::build(const std::vector<TrayItemSpec>& items, TrayPictures pictures,
                                                       TrayChoice on_choose,
                                                       const std::optional<TrayIndicator>& indicator) {
  auto impl = std::make_unique<Impl>();
  impl->pictures = std::move(pictures);
  impl->on_choose = std::move(on_choose);
  impl->menu = gtk_menu_new();
  for (const auto& entry : items) {
    GtkWidget* widget = nullptr;
    switch (entry.kind) {
      // Separators get no id, no map entry and no handler, so the id-based methods never find
      // them.
      case TrayKind::Separator:
        gtk_menu_shell_append(GTK_MENU_SHELL(impl->menu), gtk_separator_menu_item_new());
        continue;
      case TrayKind::IconItem:
        G_GNUC_BEGIN_IGNORE_DEPRECATIONS
        widget = gtk_image_menu_item_new_with_label(entry.text.c_str());
        gtk_image_menu_item_set_always_show_image(GTK_IMAGE_MENU_ITEM(widget), TRUE);
        G_GNUC_END_IGNORE_DEPRECATIONS
        break;
      case TrayKind::Plain:
        widget = gtk_menu_item_new_with_label(entry.text.c_str());
        break;
      case TrayKind::Check:
        widget = gtk_check_menu_item_new_with_label(entry.text.c_str());
        break;
    }
    // A kind the switch does not handle leaves widget null, and the whole build fails.
    if (!widget) return fail("tray item " + entry.id + " could not be built");
    Impl::Item item{widget, 0, entry.icon};
    // Only IconItem widgets are GtkImageMenuItems, so only they get a picture at build time.
    if (entry.kind == TrayKind::IconItem) impl->set_picture(item);
    if (!entry.accelerator.empty()) show_accelerator(widget, entry.accelerator);
    gtk_widget_set_name(widget, entry.id.c_str());
    // The Activation keeps a raw Impl pointer, which stays valid because moving the unique_ptr
    // into the Tray does not move the Impl itself.
    item.handler = g_signal_connect_data(
        widget, "activate", G_CALLBACK(Impl::on_activate), new Impl::Activation{impl.get(), entry.id},
        [](gpointer d, GClosure*) { delete static_cast<Impl::Activation*>(d); }, GConnectFlags(0));
    gtk_menu_shell_append(GTK_MENU_SHELL(impl->menu), widget);
    // A repeated id replaces the earlier map entry, so the id methods reach only the last widget
    // with that id, though both remain in the menu.
    impl->items[entry.id] = item;
  }
  // Shown once here, so every appended item is visible before the menu goes to the indicator.
  gtk_widget_show_all(impl->menu);

  // Without an indicator the menu is built but never attached to a panel icon.
  if (indicator) {
    impl->indicator = app_indicator_new(indicator->id.c_str(), indicator->icon_name.c_str(),
                                        APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
    // The panel looks up icon_name in icon_dir.
    app_indicator_set_icon_theme_path(impl->indicator, indicator->icon_dir.c_str());
    app_indicator_set_title(impl->indicator, indicator->title.c_str());
    app_indicator_set_menu(impl->indicator, GTK_MENU(impl->menu));
    app_indicator_set_status(impl->indicator, APP_INDICATOR_STATUS_ACTIVE);
  }
  // The Tray is made with new because its constructor is private, which std::make_shared cannot
  // reach.
  return std::shared_ptr<Tray>(new Tray(std::move(impl)));
}

bool Tray::has(const std::string& id) const { return impl_->find(id) != nullptr; }

std::optional<bool> Tray::checked(const std::string& id) const {
  const auto* item = impl_->find(id);
  // Unknown ids and items that are not check items give nullopt rather than false.
  if (!item || !GTK_IS_CHECK_MENU_ITEM(item->widget)) return std::nullopt;
  return bool(gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(item->widget)));
}

void Tray::set_checked_quietly(const std::string& id, bool checked) {
  const auto* item = impl_->find(id);
  if (!item || !GTK_IS_CHECK_MENU_ITEM(item->widget)) return;
  // The item's own activate handler is blocked while the state is set, so on_choose does not run
  // for a change made from code.
  g_signal_handler_block(item->widget, item->handler);
  gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item->widget), checked);
  g_signal_handler_unblock(item->widget, item->handler);
}

void Tray::set_sensitive(const std::string& id, bool sensitive) {
  if (const auto* item = impl_->find(id)) gtk_widget_set_sensitive(item->widget, sensitive);
}

void Tray::set_accelerator(const std::string& id, const std::optional<std::string>& accelerator) {
  if (const auto* item = impl_->find(id)) show_accelerator(item->widget, accelerator);
}

void Tray::refresh_pictures() {
  // Only items built with a picture name are fetched again.
  for (const auto& [id, item] : impl_->items)
    if (!item.picture.empty()) impl_->set_picture(item);
}

void Tray::activate(const std::string& id) {
  // Emits activate on the widget, which runs on_activate and so on_choose, and toggles a check
  // item as a click would.
  if (const auto* item = impl_->find(id)) gtk_menu_item_activate(GTK_MENU_ITEM(item->widget));
}

}  // namespace pw::platform

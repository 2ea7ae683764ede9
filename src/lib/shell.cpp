/*
 * Builds and runs the desktop shell around the framework App. setup_app warms the transcription
 * status, applies the telemetry setting and sizes the main window. It then builds the GTK tray
 * menu and its app indicator, and installs the Convert Wheel, rename watch, screenshot shortcuts
 * and clipboard. Shared state lives in app.states(): the TrayMenu, the two check-item states, the
 * settings reader and the watch hooks are registered during setup and read back with
 * app.state<T>(). Tray clicks reach on_tray_menu through per-item ItemContext closures, while run
 * events, second launches and opened URLs lead to show_main and to page events sent by
 * emit_quietly; print_pdf and the card window reach the main loop with app.post when called
 * elsewhere.
 */
#include "lib/shell.h"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <canberra.h>
#include <poppler.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <future>
#include <map>
#include <optional>
#include <system_error>
#include <thread>

#include "converters/transcribe/transcribe.h"
#include "core/session.h"
#include "framework/addons/autostart.h"
#include "framework/appearance.h"
#include "framework/addons/store.h"
#include "lib/commands_quickdrop.h"
#include "lib/commands_screenshot.h"
#include "lib/opened_files.h"
#include "lib/shell_model.h"
#include "menu_icons/menu_icons.h"
#include "platform/clipboard.h"
#include "platform/monitors.h"
#include "platform/notice.h"
#include "telemetry/telemetry.h"
#include "update/updater.h"
#include "watch/rename.h"
#include "watch/watch.h"

namespace fs = std::filesystem;
using nlohmann::json;
using pw::fw::App;
using pw::fw::Window;

namespace pw::shell {

namespace {

// Store file that every settings() call opens; all settings reads and writes in this file go
// through it.
constexpr const char* kSettings = "settings.json";
// Process-wide record of the layout apply_onboarding_window last applied; it starts false, so a
// first call with active=false returns at once.
std::atomic<bool> ONBOARDING_LAYOUT{false};

void log_line(const std::string& s) { std::fprintf(stderr, "[plexiwander] %s\n", s.c_str()); }

// Yields null when the store cannot be opened; callers check the pointer or pass it on as a raw
// pointer.
std::shared_ptr<fw::store::Store> settings(App& app) {
  auto s = fw::store::open(app, kSettings);
  return s ? *s : nullptr;
}

// The tray as built, by item id.
struct TrayMenu {
  GtkWidget* menu = nullptr;
  AppIndicator* indicator = nullptr;
  // Keyed by the model's entry id; build_tray fills it and tray_item looks items up here.
  std::map<std::string, GtkWidget*> items;
};

// Deiconify comes before present so a minimised window comes back, then the web view takes focus
// so keyboard input goes to the page.
void focus(Window& w) {
  GtkWindow* gw = GTK_WINDOW(w.gtk_window());
  gtk_window_deiconify(gw);
  gtk_window_present(gw);
  gtk_widget_grab_focus(GTK_WIDGET(w.web_view()));
}

// Returns a new reference the caller must unref, or null when no loader can be made or the bytes
// do not decode.
GdkPixbuf* decode_png(std::span<const std::uint8_t> png) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  if (!loader) return nullptr;
  GdkPixbuf* pix = nullptr;
  // The pixbuf is only complete after a successful write and close; the else branch still closes
  // so the loader is finished before it is released.
  if (gdk_pixbuf_loader_write(loader, png.data(), png.size(), nullptr) && gdk_pixbuf_loader_close(loader, nullptr)) {
    pix = gdk_pixbuf_loader_get_pixbuf(loader);
    // The pixbuf belongs to the loader, so it takes its own reference before the loader is
    // unreffed.
    if (pix) g_object_ref(pix);
  } else {
    gdk_pixbuf_loader_close(loader, nullptr);
  }
  g_object_unref(loader);
  return pix;
}

// Scales the picture for the current desktop appearance down to 18 x 18; each intermediate pixbuf
// is unreffed once the next one holds what it needs.
GtkWidget* icon_image(const std::string& name) {
  GdkPixbuf* pix = decode_png(pw::menu_icons::png(name, fw::appearance::desktop_dark()));
  if (!pix) return nullptr;
  GdkPixbuf* small = gdk_pixbuf_scale_simple(pix, 18, 18, GDK_INTERP_BILINEAR);
  g_object_unref(pix);
  GtkWidget* img = gtk_image_new_from_pixbuf(small);
  g_object_unref(small);
  return img;
}

// Used both while the tray is built and by menu_icons::refresh, so a new image replaces the old
// one when the appearance changes.
void set_item_icon(GtkWidget* item, const std::string& name) {
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  gtk_image_menu_item_set_image(GTK_IMAGE_MENU_ITEM(item), icon_image(name));
  G_GNUC_END_IGNORE_DEPRECATIONS
}

// Heap-owned per tray item and freed by the destroy notify passed to g_signal_connect_data.
struct ItemContext {
  App* app;
  std::string id;
};

void on_item_activate(GtkMenuItem*, gpointer data) {
  auto* c = static_cast<ItemContext*>(data);
  on_tray_menu(*c->app, c->id);
}

void show_background_notice() {
  platform::show_notice("Still running in the tray",
                        "Plexiwander keeps the convert wheel running in the tray. Reopen the window from the tray "
                        "icon or by starting Plexiwander again, and quit with Ctrl+Q or from that menu. You can "
                        "change this in Settings > Behavior.");
}

// Closing "main" hides it unless the user turned that off.
void on_main_close_requested(App& app, fw::RunEvent& event) {
  // Unless keep_running_in_background says so, this returns and the close goes ahead normally.
  auto store = settings(app);
  if (!keep_running_in_background(store.get())) return;
  // Marking the event prevented keeps the window alive, so it is only hidden and can be shown
  // again from the tray.
  event.prevented = true;
  if (Window* main = app.window("main")) main->hide();
  // The notice appears once: the flag is stored and saved before it shows, and with no store
  // nothing is shown.
  if (!store || background_notice_shown(store.get())) return;
  store->set("backgroundNoticeShown", true);
  (void)store->save();
  show_background_notice();
}

void emit_quietly(App& app, const char* event, const json& payload) { (void)app.emit(event, payload); }

// Builds one GTK item per tray_menu_model entry, wires each to on_tray_menu, and attaches an app
// indicator when the config names a tray. It then registers TrayMenu, TrayWheelItem and
// TrayLoginItem as app states and hands the themed items to menu_icons::remember; a null item
// widget fails the build.
Result<void, std::string> build_tray(App& app, bool wheel_on, bool login_on) {
  auto tray = std::make_shared<TrayMenu>();
  tray->menu = gtk_menu_new();
  for (const auto& entry : tray_menu_model()) {
    GtkWidget* item = nullptr;
    switch (entry.kind) {
      case TrayKind::Separator:
        gtk_menu_shell_append(GTK_MENU_SHELL(tray->menu), gtk_separator_menu_item_new());
        continue;
      case TrayKind::IconItem:
        G_GNUC_BEGIN_IGNORE_DEPRECATIONS
        item = gtk_image_menu_item_new_with_label(entry.text.c_str());
        gtk_image_menu_item_set_always_show_image(GTK_IMAGE_MENU_ITEM(item), TRUE);
        G_GNUC_END_IGNORE_DEPRECATIONS
        set_item_icon(item, entry.icon);
        break;
      case TrayKind::Plain:
        item = gtk_menu_item_new_with_label(entry.text.c_str());
        break;
      case TrayKind::Check:
        item = gtk_check_menu_item_new_with_label(entry.text.c_str());
        // The wheel item takes wheel_on and any other check item takes login_on.
        gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), entry.id == "wheel" ? wheel_on : login_on);
        // No drag monitor runs in a Wayland session (see setup_quickdrop).
        if (entry.id == "wheel" && session::current() == session::Kind::Wayland) gtk_widget_set_sensitive(item, FALSE);
        break;
    }
    // Separators continue above, so only real items reach this check.
    if (!item) return fail("tray item " + entry.id + " could not be built");
    if (!entry.accelerator.empty()) {
      guint key = 0;
      GdkModifierType mods{};
      // The parsed key only sets the shortcut text shown on the accel label; no accelerator group
      // is attached here.
      gtk_accelerator_parse(entry.accelerator.c_str(), &key, &mods);
      if (GtkWidget* label = gtk_bin_get_child(GTK_BIN(item)); label && GTK_IS_ACCEL_LABEL(label))
        gtk_accel_label_set_accel(GTK_ACCEL_LABEL(label), key, mods);
    }
    gtk_widget_set_name(item, entry.id.c_str());
    // One ItemContext per item carries the App and id to on_item_activate; the destroy notify
    // deletes it when the handler goes away with the item.
    auto* ctx = new ItemContext{&app, entry.id};
    gulong handler = g_signal_connect_data(item, "activate", G_CALLBACK(on_item_activate), ctx,
                                           [](gpointer d, GClosure*) { delete static_cast<ItemContext*>(d); },
                                           GConnectFlags(0));
    // Handler ids of the two check items are kept on the widget so set_check_quietly can block
    // them later.
    if (entry.id == "wheel" || entry.id == "login") g_object_set_data(G_OBJECT(item), "pw-handler", (gpointer)handler);
    gtk_menu_shell_append(GTK_MENU_SHELL(tray->menu), item);
    tray->items[entry.id] = item;
  }
  gtk_widget_show_all(tray->menu);

  // The tray icon the configuration names ("main").
  const auto& cfg = app.config().tray;
  // With an empty tray id the menu is still built and registered, but no indicator shows it.
  if (!cfg.id.empty()) {
    fs::path dir = app.data_dir() / "tray";
    std::error_code ec;
    // The error_code overload keeps a failing directory creation from throwing.
    fs::create_directories(dir, ec);
    // The icon is written from the appearance at build time into data_dir/tray, and the indicator
    // finds it by the name plexiwander-tray through the theme path set below.
    auto png = pw::menu_icons::png("app", fw::appearance::desktop_dark());
    std::ofstream(dir / "plexiwander-tray.png", std::ios::binary)
        .write(reinterpret_cast<const char*>(png.data()), std::streamsize(png.size()));
    // The indicator id is prefixed, e.g. tray id main gives plexiwander-main.
    tray->indicator = app_indicator_new(("plexiwander-" + cfg.id).c_str(), "plexiwander-tray",
                                        APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
    app_indicator_set_icon_theme_path(tray->indicator, dir.c_str());
    app_indicator_set_title(tray->indicator, cfg.tooltip.c_str());
    app_indicator_set_menu(tray->indicator, GTK_MENU(tray->menu));
    app_indicator_set_status(tray->indicator, APP_INDICATOR_STATUS_ACTIVE);
  }

  // Reads the handler ids stored above into the states that set_check_quietly uses.
  auto wheel = std::make_shared<TrayWheelItem>();
  wheel->item = tray->items["wheel"];
  wheel->handler = (gulong)g_object_get_data(G_OBJECT(wheel->item), "pw-handler");
  auto login = std::make_shared<TrayLoginItem>();
  login->item = tray->items["login"];
  login->handler = (gulong)g_object_get_data(G_OBJECT(login->item), "pw-handler");
  // From here app.state<TrayMenu>() finds the menu, e.g. for tray_item.
  app.states().manage<TrayMenu>(tray);
  app.states().manage<TrayWheelItem>(wheel);
  app.states().manage<TrayLoginItem>(login);

  // Model ids map to icon names here: open uses app, shot-area uses area, and so on; settings has
  // no pair of its own and takes the default pair.
  menu_icons::remember(app, {{"app", tray->items["open"]},
                             {"settings", tray->items["settings"]},
                             {"area", tray->items["shot-area"]},
                             {"window", tray->items["shot-window"]},
                             {"screen", tray->items["shot-screen"]}});
  return {};
}

// ---- the rename watch's desktop pieces ----

constexpr int kCardSize = 440;
constexpr int kCardMargin = 24;

// Top-right corner of the primary monitor's work area, raised but never
// focused: the user is typing in the file manager. No window, no move.
void place_card_window(App& app) {
  // Without a card window or a primary monitor nothing is shown.
  Window* w = app.window("quickdrop");
  if (!w) return;
  GtkWidget* widget = w->gtk_window();
  GdkDisplay* display = gtk_widget_get_display(widget);
  GdkMonitor* monitor = platform::primary_monitor(display);
  if (!monitor) return;
  GdkRectangle area{};
  gdk_monitor_get_workarea(monitor, &area);
  GtkWindow* gw = GTK_WINDOW(widget);
  // Focus on map is off so showing the card does not take focus from the window the user is in.
  gtk_window_set_focus_on_map(gw, FALSE);
  gtk_window_resize(gw, kCardSize, kCardSize);
  // Worked: a work area at x 0, y 32, width 1920 puts the card at x 1920 - 440 - 24 = 1456 and y
  // 32 + 24 = 56.
  gtk_window_move(gw, area.x + area.width - kCardSize - kCardMargin, area.y + kCardMargin);
  gtk_widget_show_all(widget);
  if (GdkWindow* gdk = gtk_widget_get_window(widget)) gdk_window_raise(gdk);
}

// The freedesktop "complete" sound; silent where no sound system answers.
void play_complete_sound() {
  // The canberra context is created once, lazily, under this lock; the statics keep it for the
  // rest of the process.
  static std::mutex mutex;
  static ca_context* context = nullptr;
  static bool tried = false;
  std::lock_guard lock(mutex);
  if (!tried) {
    tried = true;
    // A failed creation leaves context null and tried true, so later calls stay silent instead of
    // retrying.
    if (ca_context_create(&context) != CA_SUCCESS) context = nullptr;
    else ca_context_change_props(context, CA_PROP_APPLICATION_NAME, "Plexiwander", CA_PROP_APPLICATION_ID,
                                 "com.plexiwander.app", nullptr);
  }
  if (context)
    ca_context_play(context, 0, CA_PROP_EVENT_ID, "complete", CA_PROP_EVENT_DESCRIPTION, "Conversion finished",
                    nullptr);
}

// How the back end reads settings (the rename watch, transcription):
// through the store, so a value the page has just set counts before it
// reaches the file.
void install_settings_reader(App& app) {
  auto reader = std::make_shared<SettingsReader>();
  // Captures the App by reference and reopens the store on every read, so the in-memory value
  // counts; with no store the answer is nullopt.
  reader->get = [&app](const std::string& key) -> std::optional<json> {
    auto store = settings(app);
    if (!store) return std::nullopt;
    return store->get(key);
  };
  app.states().manage(reader);
}

void install_watch_hooks(App& app) {
  auto card = std::make_shared<watch::CardWindow>();
  // Placement is posted with app.post, as print_pdf does to reach the main thread, so the GTK
  // calls in place_card_window run there whichever thread asks.
  card->show_top_right = [&app] { app.post([&app] { place_card_window(app); }); };
  app.states().manage(card);
  auto sound = std::make_shared<watch::DoneSound>();
  sound->play = play_complete_sound;
  app.states().manage(sound);
}

void start_rename_watch(App& app) {
  // A failure or any exception from rename_watch_apply is only logged, so setup_app continues
  // without the watch.
  try {
    auto r = watch::rename_watch_apply(app);
    if (!r) log_line("rename watch did not start: " + r.error());
  } catch (...) {
    log_line("rename watch panicked; continuing without it");
  }
}

// Where "main" goes: centred in the work area of the monitor it is on once
// shown, else of the pointer's, else of the primary one.
std::optional<MainPlacement> main_placement(GtkWidget* widget, int width, int height, int min_w, int min_h) {
  GdkDisplay* display = gtk_widget_get_display(widget);
  GdkWindow* gdk = gtk_widget_get_window(widget);
  GdkMonitor* monitor = nullptr;
  int frame_w = 0, frame_h = 0;
  // The current monitor and the decoration size are known only for a mapped window; otherwise both
  // frame sizes stay 0.
  if (gdk && gtk_widget_get_mapped(widget)) {
    monitor = gdk_display_get_monitor_at_window(display, gdk);
    GdkRectangle frame{};
    gdk_window_get_frame_extents(gdk, &frame);
    // Frame extents include decorations; e.g. extents 1462 x 757 around a 1440 x 720 window give a
    // frame of 22 x 37, never below 0.
    frame_w = std::max(0, frame.width - gdk_window_get_width(gdk));
    frame_h = std::max(0, frame.height - gdk_window_get_height(gdk));
  }
  if (!monitor) monitor = platform::monitor_under_pointer(display);
  if (!monitor) monitor = platform::primary_monitor(display);
  // No monitor, or an empty work area below, means no placement, and callers fall back to fixed
  // sizes or centring.
  if (!monitor) return std::nullopt;
  GdkRectangle area{};
  gdk_monitor_get_workarea(monitor, &area);
  if (area.width <= 0 || area.height <= 0) return std::nullopt;
  return centre_in_work_area(width, height, min_w, min_h, frame_w, frame_h,
                             {area.x, area.y, area.width, area.height});
}

}  // namespace

// Function-local static, created on first use and shared by every caller.
TestHooks& test_hooks() {
  static TestHooks hooks;
  return hooks;
}

void set_check_quietly(TrayCheckItem& item, bool checked) {
  if (!item.item) return;
  // Blocking the stored activate handler keeps a change made from code from reaching on_tray_menu
  // as if the user clicked; handler 0 means none was stored.
  if (item.handler) g_signal_handler_block(item.item, item.handler);
  gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item.item), checked);
  if (item.handler) g_signal_handler_unblock(item.item, item.handler);
}

// ---- windows ----

void show_main(App& app) {
  if (Window* main = app.window("main")) {
    main->show();
    focus(*main);
  }
}

void startup_ready(App& app) {
  auto& hooks = test_hooks();
  // With ignore_ready the 8 s fallback in setup_app does the work; hold_splash records readiness
  // but keeps the splash up.
  if (hooks.ignore_ready) return;
  hooks.ready_reported = true;
  if (hooks.hold_splash) return;
  show_main(app);
  // Main is shown before the splash closes, so a window stays on screen throughout.
  if (Window* splash = app.window("splash")) splash->close();
}

void set_onboarding_window(App& app, bool active) {
  if (Window* main = app.window("main")) apply_onboarding_window(*main, active);
}

void apply_onboarding_window(Window& window, bool active) {
  // exchange returns the previous layout, so asking again for the same one does nothing.
  if (ONBOARDING_LAYOUT.exchange(active) == active) return;
  GtkWindow* gw = GTK_WINDOW(window.gtk_window());
  GtkWidget* widget = window.gtk_window();
  if (GdkWindow* gdk = gtk_widget_get_window(widget))
    if (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_FULLSCREEN) gtk_window_unfullscreen(gw);
  // Realizing first gives the widget a GdkWindow, which set_maximizable needs to change the
  // window-manager functions.
  if (!gtk_widget_get_realized(widget)) gtk_widget_realize(widget);
  auto set_min = [&](int w, int h) {
    GdkGeometry g{};
    g.min_width = w;
    g.min_height = h;
    gtk_window_set_geometry_hints(gw, nullptr, &g, GDK_HINT_MIN_SIZE);
    // The chosen minimum is also stored on the widget as pw-min-width and pw-min-height.
    g_object_set_data(G_OBJECT(widget), "pw-min-width", GINT_TO_POINTER(w));
    g_object_set_data(G_OBJECT(widget), "pw-min-height", GINT_TO_POINTER(h));
  };
  auto set_maximizable = [&](bool on) {
    GdkWindow* gdk = gtk_widget_get_window(widget);
    if (!gdk) return;
    // Resize is offered only while the window is resizable, so the onboarding branch, which turns
    // resizing off first, leaves it out along with maximize.
    int fn = GDK_FUNC_MOVE | GDK_FUNC_MINIMIZE | GDK_FUNC_CLOSE;
    if (gtk_window_get_resizable(gw)) fn |= GDK_FUNC_RESIZE;
    if (on) fn |= GDK_FUNC_MAXIMIZE;
    gdk_window_set_functions(gdk, GdkWMFunction(fn));
    g_object_set_data(G_OBJECT(widget), "pw-maximizable", GINT_TO_POINTER(on ? 1 : 0));
  };
  // Onboarding asks for 760 x 640 with the same minimum; the normal layout asks for 1440 x 720
  // with a minimum of 1180 x 620.
  auto placed = active ? main_placement(widget, 760, 640, 760, 640) : main_placement(widget, 1440, 720, 1180, 620);
  // Without a placement the requested sizes are used as they are.
  const int width = placed ? placed->box.width : active ? 760 : 1440;
  const int height = placed ? placed->box.height : active ? 640 : 720;
  if (active) {
    set_min(placed ? placed->min_width : 760, placed ? placed->min_height : 640);
    // GTK keeps a fixed window at its default size, so that changes too.
    gtk_window_set_default_size(gw, width, height);
    window.set_size(width, height);
    // Resizing is turned off only after the size is set, and the else branch turns it back on
    // before the window grows, so a fixed default size does not hold the window.
    gtk_window_set_resizable(gw, FALSE);
    set_maximizable(false);
  } else {
    gtk_window_set_resizable(gw, TRUE);
    set_maximizable(true);
    gtk_window_set_default_size(gw, width, height);
    window.set_size(width, height);
    // The larger minimum is applied only after the window has its new size.
    set_min(placed ? placed->min_width : 1180, placed ? placed->min_height : 620);
  }
  // A window already shown keeps its corner when it grows: place it anew.
  if (placed) gtk_window_move(gw, placed->box.x, placed->box.y);
  else window.center();
}

// Takes the current default size as the request and the normal minimum of 1180 x 620, then applies
// the placement's minimum, size and position; without a placement nothing changes.
void keep_main_inside_work_area(Window& window) {
  GtkWindow* gw = GTK_WINDOW(window.gtk_window());
  int width = 0, height = 0;
  gtk_window_get_default_size(gw, &width, &height);
  auto placed = main_placement(window.gtk_window(), width, height, 1180, 620);
  if (!placed) return;
  GdkGeometry g{};
  g.min_width = placed->min_width;
  g.min_height = placed->min_height;
  gtk_window_set_geometry_hints(gw, nullptr, &g, GDK_HINT_MIN_SIZE);
  gtk_window_set_default_size(gw, placed->box.width, placed->box.height);
  window.set_size(placed->box.width, placed->box.height);
  gtk_window_move(gw, placed->box.x, placed->box.y);
}

// ---- printing ----

namespace {

// Renders page n of the PopplerDocument passed as user data onto the print context's cairo
// surface; a missing page draws nothing.
void draw_page(GtkPrintOperation*, GtkPrintContext* context, gint n, gpointer data) {
  auto* doc = static_cast<PopplerDocument*>(data);
  PopplerPage* page = poppler_document_get_page(doc, n);
  if (!page) return;
  cairo_t* cr = gtk_print_context_get_cairo_context(context);
  poppler_page_render_for_printing(page, cr);
  g_object_unref(page);
}

// Each page is printed the way it lies: landscape pages turn the sheet.
void request_page_setup(GtkPrintOperation*, GtkPrintContext*, gint n, GtkPageSetup* setup, gpointer data) {
  auto* doc = static_cast<PopplerDocument*>(data);
  PopplerPage* page = poppler_document_get_page(doc, n);
  if (!page) return;
  double w = 0, h = 0;
  poppler_page_get_size(page, &w, &h);
  // e.g. an 842 x 595 point page turns the sheet to landscape, while a square page stays portrait.
  gtk_page_setup_set_orientation(setup, w > h ? GTK_PAGE_ORIENTATION_LANDSCAPE : GTK_PAGE_ORIENTATION_PORTRAIT);
  g_object_unref(page);
}

Result<bool, std::string> print_on_main(App& app, const std::string& path) {
  // The path must be absolute, as g_filename_to_uri needs; every failure up to the dialog gives
  // the same message to the user.
  if (path.empty() || path[0] != '/') return fail(std::string("Could not read the print sheet."));
  gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
  if (!uri) return fail(std::string("Could not read the print sheet."));
  PopplerDocument* doc = poppler_document_new_from_file(uri, nullptr, nullptr);
  g_free(uri);
  if (!doc) return fail(std::string("Could not read the print sheet."));
  GtkPrintOperation* op = gtk_print_operation_new();
  if (!op) {
    g_object_unref(doc);
    return fail(std::string("Could not prepare the print job."));
  }
  // Points match the page sizes poppler reports.
  gtk_print_operation_set_n_pages(op, poppler_document_get_n_pages(doc));
  gtk_print_operation_set_unit(op, GTK_UNIT_POINTS);
  gtk_print_operation_set_show_progress(op, TRUE);
  // Both handlers borrow doc, which stays referenced until gtk_print_operation_run returns below.
  g_signal_connect(op, "draw-page", G_CALLBACK(draw_page), doc);
  g_signal_connect(op, "request-page-setup", G_CALLBACK(request_page_setup), doc);
  Window* main = app.window("main");
  GError* err = nullptr;
  // With the print dialog action this call returns only once the dialog is done; the dialog is
  // parented on main when that window exists.
  GtkPrintOperationResult res = gtk_print_operation_run(
      op, GTK_PRINT_OPERATION_ACTION_PRINT_DIALOG, main ? GTK_WINDOW(main->gtk_window()) : nullptr, &err);
  g_object_unref(op);
  g_object_unref(doc);
  if (res == GTK_PRINT_OPERATION_RESULT_ERROR) {
    if (err) g_error_free(err);
    return fail(std::string("Could not prepare the print job."));
  }
  // True when the job was applied or is in progress, false when the user cancelled.
  return res == GTK_PRINT_OPERATION_RESULT_APPLY || res == GTK_PRINT_OPERATION_RESULT_IN_PROGRESS;
}

}  // namespace

Result<bool, std::string> print_pdf(App& app, const std::string& path) {
  // On the main thread the dialog runs directly; any other thread posts the work and waits for its
  // answer.
  if (app.on_main_thread()) return print_on_main(app, path);
  // The job answers through the promise; a job dropped unrun (shutting
  // down) breaks it.
  auto promise = std::make_shared<std::promise<Result<bool, std::string>>>();
  auto answer = promise->get_future();
  app.post([&app, promise, path] { promise->set_value(print_on_main(app, path)); });
  // After reset the posted closure holds the only promise, so if that closure is destroyed unrun
  // the future reports a broken promise.
  promise.reset();
  try {
    return answer.get();
  } catch (const std::future_error&) {
    // That broken promise arrives here as future_error.
    return fail(std::string("The print panel closed unexpectedly."));
  }
}

void haptic(const std::string&) {
  // No haptic feedback on Linux desktops.
}

// ---- tray ----

GtkWidget* tray_item(App& app, const std::string& id) {
  // Null before build_tray has registered the menu, or for an unknown id.
  auto tray = app.state<TrayMenu>();
  if (!tray) return nullptr;
  auto it = tray->items.find(id);
  return it == tray->items.end() ? nullptr : it->second;
}

void tray_set_launch_at_login(App& app, bool enabled) {
  auto item = app.state<TrayLoginItem>();
  if (!item) return;
  // Holding the item's mutex keeps this from overlapping a change under way in login_from_tray.
  std::lock_guard lock(item->mutex);
  set_check_quietly(*item, enabled);
}

std::filesystem::path login_program() {
  std::error_code ec;
  // Path of the running executable via /proc; on failure exe is empty, and so is its parent path.
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return update::launch_program(update::default_config(exe.parent_path()), exe);
}

void login_from_tray(App& app) {
  auto item = app.state<TrayLoginItem>();
  if (!item) return;
  // With try_to_lock, a click that comes while another change holds the lock is dropped rather
  // than queued.
  std::unique_lock lock(item->mutex, std::try_to_lock);
  if (!lock.owns_lock()) return;  // a change is already under way
  // GTK has already toggled the check when activate fires, so its current state is what the user
  // asked for.
  bool wanted = item->item && gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(item->item));
  auto r = wanted ? fw::autostart_enable(login_program()) : fw::autostart_disable();
  if (!r) {
    log_line("login item not changed: " + r.error());
    // The mark goes back without re-entering this function, because set_check_quietly blocks the
    // handler.
    set_check_quietly(*item, !wanted);
    return;
  }
  // Only a successful change is saved and announced to the page.
  if (auto store = settings(app)) {
    store->set("launchAtLogin", wanted);
    (void)store->save();
  }
  emit_quietly(app, "launch-at-login-changed", wanted);
}

void on_tray_menu(App& app, const std::string& id) {
  switch (tray_action(id)) {
    case TrayAction::ShowMain:
      show_main(app);
      break;
    case TrayAction::Capture:
      screenshot_from_tray(app, id);
      break;
    case TrayAction::Follow:
      // kFollowUrl opens in the desktop's default handler; a failure is only logged.
      if (!g_app_info_launch_default_for_uri(kFollowUrl, nullptr, nullptr)) log_line("could not open the link");
      break;
    case TrayAction::Review:
      show_main(app);
      emit_quietly(app, "open-review", nullptr);
      break;
    case TrayAction::Settings:
      show_main(app);
      emit_quietly(app, "open-settings", nullptr);
      break;
    case TrayAction::ToggleWheel:
      quickdrop_toggle_from_tray(app);
      break;
    case TrayAction::ToggleLogin:
      login_from_tray(app);
      break;
    case TrayAction::Quit:
      app.exit(0);
      break;
    case TrayAction::None:
      break;
  }
}

namespace menu_icons {

void remember(App& app, std::vector<std::pair<std::string, GtkWidget*>> items) {
  auto icons = app.state<MenuIcons>();
  if (!icons) return;
  std::lock_guard lock(icons->mutex);
  icons->items = std::move(items);
}

void refresh(App& app) {
  auto icons = app.state<MenuIcons>();
  if (!icons) return;
  std::lock_guard lock(icons->mutex);
  for (auto& [name, item] : icons->items)
    if (item) set_item_icon(item, name);
}

}  // namespace menu_icons

// ---- run events ----

void handle_opened_urls(App& app, const std::vector<std::string>& urls) {
  // Only the first app link brings main forward; the loop stops there.
  for (const auto& url : urls) {
    if (!is_app_link(url)) continue;
    show_main(app);
    break;
  }
  auto paths = opened_file_paths(urls);
  if (paths.empty()) return;
  for (const auto& p : paths) {
    // Each path is allowed in both the asset and file-system scopes before it is queued, so the
    // page can read it when files-opened arrives.
    app.asset_scope_allow(p);
    app.fs_scope_allow(p);
  }
  if (auto files = app.state<commands::opened_files::OpenedFiles>()) {
    std::lock_guard lock(files->mutex);
    // Paths are appended, so files from several launches build up in arrival order.
    files->paths.insert(files->paths.end(), paths.begin(), paths.end());
  }
  // The event carries no payload; the paths are in the OpenedFiles state.
  emit_quietly(app, "files-opened", nullptr);
}

void on_second_launch(App& app, const fw::SecondLaunch& launch) {
  if (launch.urls.empty()) {
    show_main(app);  // a plain launch stands for a click on the launcher: reopen
    return;
  }
  handle_opened_urls(app, launch.urls);
}

void on_run_event(App& app, fw::RunEvent& event) {
  using Kind = fw::RunEvent::Kind;
  switch (event.kind) {
    case Kind::WindowCloseRequested:
      // Only main's close is intercepted; other windows close normally.
      if (event.label == "main") on_main_close_requested(app, event);
      break;
    case Kind::ExitRequested:
    case Kind::Exit:
      // Both exit kinds flush every store, so settings reach disk whichever of them arrives.
      fw::store::flush_all(app);
      break;
    default:
      break;
  }
}

// ---- setup ----

Result<void, std::string> setup_app(App& app) {
  // 1. Transcript outputs follow the cached helper status; warming it here
  // spares the first get_output_formats the wait.
  install_transcription_availability(app);
  try {
    // The thread is detached and setup does not wait for the status; only a failure to start the
    // thread fails setup.
    std::thread([&app] { (void)transcribe_status(app); }).detach();
  } catch (const std::system_error& e) {
    return fail(std::string("the transcription status thread could not start: ") + e.what());
  }

  // 2. Crash reports follow the setting.
  auto store = settings(app);
  // The flag is set before any pending crash reports are sent, and they are sent only while it is
  // on.
  telemetry::ENABLED = telemetry_enabled(store.get());
  if (auto client = telemetry::current(); client && telemetry::ENABLED) client->send_pending_async();

  // 3. The main window and its icon.
  Window* main = app.window("main");
  if (!main) return fail(std::string("main window not found"));
  // decode_png returns its own reference, released once the window holds the icon.
  GdkPixbuf* icon = decode_png(pw::menu_icons::app_icon_png());
  if (!icon) return fail(std::string("the main window icon could not be decoded"));
  gtk_window_set_icon(GTK_WINDOW(main->gtk_window()), icon);
  g_object_unref(icon);

  // 4. Onboarding layout while onboarding is due; either way the window
  // starts inside the work area of its monitor.
  if (onboarding_due(store.get())) apply_onboarding_window(*main, true);
  else keep_main_inside_work_area(*main);

  // 5. Splash fallback: the page normally reports ready well before this.
  app.after(8000, [&app] {
    // If the splash is already gone, e.g. closed by startup_ready, the fallback does nothing, so
    // it does not show main a second time.
    if (test_hooks().hold_splash) return;
    Window* splash = app.window("splash");
    if (!splash) return;
    splash->close();
    show_main(app);
  });

  // 6. Closing "main" is handled in on_run_event; appearance changes
  // refresh the tray icons, which sit on the desktop's panel and so follow
  // the desktop's wish rather than the page's choice.
  fw::appearance::on_change([&app] { menu_icons::refresh(app); });

  // 7-13. The tray menu and its state objects.
  bool wheel_on = quick_drop_enabled(store.get());
  // An unset login preference counts as off.
  bool login_on = launch_at_login_setting(store.get()).value_or(false);
  // A failed tray build stops setup with its error.
  if (auto r = build_tray(app, wheel_on, login_on); !r) return r;
  // 13. The capture items show the saved shortcuts.
  screenshot_set_tray_items(app);
  // 14-15. The Convert Wheel's flag, window "quickdrop" and drag monitor.
  if (auto r = setup_quickdrop(app, wheel_on); !r) return r;

  // Installed before the rename watch starts, since the watch reads settings through it.
  install_settings_reader(app);
  // 16. The rename watch; setup goes on without it.
  install_watch_hooks(app);
  start_rename_watch(app);

  // 17. The screenshot shortcuts; setup goes on without them.
  screenshot_apply_at_setup(app);

  // The clipboard writer is built here, so the thread running setup_app is the one it treats as
  // the main thread.
  platform::install_clipboard(app);
  return {};
}

}  // namespace pw::shell

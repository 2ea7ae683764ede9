/*
 * Decodes the dialog commands' JSON arguments, shows file choosers and message boxes through a
 * DialogBackend, and answers with the chosen paths or the pressed button's label. Each command
 * runs on an async worker. It uses ask_on_main to post the backend call to the main thread and
 * blocks until the dialog's `done` fires. Picked open and save paths are then added, again on the
 * main thread, to the fs add-on's FileScope and to the app's fs and asset scopes before the
 * command answers. ask and confirm reuse the message path and turn the pressed label into true or
 * false.
 */
#include "framework/addons/dialog.h"

#include <gtk/gtk.h>

#include <cstdlib>
#include <future>

#include "framework/addons/common.h"
#include "framework/native.h"
#include "framework/addons/fs.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace pw::fw {

namespace {

using Native = NativeWindow;

// A missing key and a non-string value both give an empty string, which the callers treat as
// unset.
std::string text_of(const json& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Entries that are not objects and extensions that are not strings are dropped silently; a missing
// or non-array `filters` gives no filters.
std::vector<FileFilter> filters_of(const json& j) {
  std::vector<FileFilter> out;
  auto it = j.find("filters");
  if (it == j.end() || !it->is_array()) return out;
  for (const auto& f : *it) {
    if (!f.is_object()) continue;
    FileFilter ff;
    ff.name = text_of(f, "name");
    if (auto e = f.find("extensions"); e != f.end() && e->is_array())
      for (const auto& x : *e)
        if (x.is_string()) ff.extensions.push_back(x.get<std::string>());
    out.push_back(std::move(ff));
  }
  return out;
}

fs::path home_dir() {
  // An unset or empty HOME gives an empty path.
  const char* h = std::getenv("HOME");
  return h && *h ? fs::path(h) : fs::path();
}

// What the user picks becomes readable and writable by the pages.
void allow_picked(App& app, const std::string& p) {
  fs::path home = home_dir();
  // The fs add-on's scope takes the path first; when it refuses, neither app scope is widened.
  if (!file_scope(app)->allow(p, home)) return;
  std::error_code ec;
  fs::path c = fs::weakly_canonical(p, ec);
  // A picked folder that unsafe_scope_root flags against the home folder is kept out of the app's
  // fs and asset scopes.
  if (fs::is_directory(c, ec) && unsafe_scope_root(c, home)) return;
  app.fs_scope_allow(p);
  app.asset_scope_allow(p);
}

// Asks the backend on the main thread and waits here (an async worker).
template <class T>
T ask_on_main(App& app, std::function<void(std::function<void(T)>)> start) {
  auto promise = std::make_shared<std::promise<T>>();
  auto fut = promise->get_future();
  app.post([start, promise] {
    // The flag turns every call of the answer after the first into a no-op; a second set_value on
    // the promise would throw std::future_error.
    auto once = std::make_shared<bool>(false);
    start([promise, once](T v) {
      if (*once) return;
      *once = true;
      promise->set_value(std::move(v));
    });
  });
  // The calling worker blocks here until the backend has answered on the main thread.
  return fut.get();
}

// ---- GTK ----

GtkWindow* parent_of(App& app, const std::string& label) {
  Window* w = app.window(label);
  // An unknown window label gives a null parent, so the dialog opens without a transient parent.
  return w ? GTK_WINDOW(Native::widget(*w)) : nullptr;
}

GtkFileFilter* make_filter(const FileFilter& f) {
  // Extensions that filter_pattern refuses add no pattern to the filter.
  GtkFileFilter* gf = gtk_file_filter_new();
  gtk_file_filter_set_name(gf, f.name.c_str());
  for (const auto& e : f.extensions)
    if (auto pattern = filter_pattern(e)) gtk_file_filter_add_pattern(gf, pattern->c_str());
  return gf;
}

void add_filters(GtkFileChooser* chooser, const std::vector<FileFilter>& filters) {
  for (const auto& f : filters) gtk_file_chooser_add_filter(chooser, make_filter(f));
}

// Calls `fn` with the dialog's answer, then `done_with` on the dialog.
void on_response(gpointer dialog, std::function<void(int)> fn, void (*done_with)(gpointer)) {
  // Handler carries the callback and the cleanup through the C signal's user data; the destroy
  // notify passed below deletes it when the closure goes away.
  struct Handler {
    std::function<void(int)> fn;
    void (*done_with)(gpointer);
  };
  g_signal_connect_data(
      dialog, "response", G_CALLBACK(+[](gpointer d, gint response, gpointer data) {
        auto* h = static_cast<Handler*>(data);
        // The answer is handled before done_with runs, so the callback can still query the dialog,
        // for example the chooser's file names, before it is destroyed or unreferenced.
        h->fn(response);
        h->done_with(d);
      }),
      new Handler{std::move(fn), done_with}, [](gpointer data, GClosure*) { delete static_cast<Handler*>(data); },
      GConnectFlags(0));
}

void on_response(GtkWidget* dialog, std::function<void(int)> fn) {
  // Plain GTK dialogs are widgets, so once answered they are destroyed rather than unreferenced.
  on_response(dialog, std::move(fn), [](gpointer d) { gtk_widget_destroy(GTK_WIDGET(d)); });
}

// A native chooser: the desktop's own dialog where a portal serves one,
// GTK's otherwise. It holds its own reference until it has answered.
void run_native(GtkFileChooserNative* native, std::function<void(int)> fn) {
  // g_object_unref drops the reference from gtk_file_chooser_native_new, and only after the answer
  // has been handled.
  on_response(native, std::move(fn), g_object_unref);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(native), TRUE);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(native));
}

class GtkDialogs : public DialogBackend {
 public:
  void open(App& app, const std::string& window, const OpenDialog& d,
            std::function<void(std::optional<std::vector<std::string>>)> done) override {
    GtkFileChooserAction action = d.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN;
    // An explicit title wins; otherwise the title follows the action.
    std::string title = !d.title.empty() ? d.title : d.directory ? "Choose a folder" : "Open";
    GtkFileChooserNative* dlg = gtk_file_chooser_native_new(title.c_str(), parent_of(app, window), action,
                                                            d.directory ? "_Select" : "_Open", "_Cancel");
    auto* chooser = GTK_FILE_CHOOSER(dlg);
    gtk_file_chooser_set_select_multiple(chooser, d.multiple);
    // Restricting the chooser to local files keeps every answer a file-system path that the scopes
    // can check.
    gtk_file_chooser_set_local_only(chooser, TRUE);
    if (!d.default_path.empty()) gtk_file_chooser_set_current_folder(chooser, d.default_path.c_str());
    add_filters(chooser, d.filters);
    run_native(dlg, [chooser, done](int response) {
      // Cancel, closing the dialog or any other response answers nullopt.
      if (response != GTK_RESPONSE_ACCEPT) return done(std::nullopt);
      std::vector<std::string> paths;
      GSList* files = gtk_file_chooser_get_filenames(chooser);
      for (GSList* l = files; l; l = l->next) {
        // Each name is copied into the vector and its GLib string freed; the list itself is freed
        // after the loop.
        paths.emplace_back(static_cast<char*>(l->data));
        g_free(l->data);
      }
      g_slist_free(files);
      done(std::move(paths));
    });
  }

  void save(App& app, const std::string& window, const SaveDialog& d,
            std::function<void(std::optional<std::string>)> done) override {
    GtkFileChooserNative* dlg = gtk_file_chooser_native_new(d.title.empty() ? "Save" : d.title.c_str(),
                                                            parent_of(app, window), GTK_FILE_CHOOSER_ACTION_SAVE,
                                                            "_Save", "_Cancel");
    auto* chooser = GTK_FILE_CHOOSER(dlg);
    // GTK asks before replacing an existing file, so an accepted answer has already been confirmed
    // by the user.
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    if (!d.default_path.empty()) {
      fs::path p = d.default_path;
      std::error_code ec;
      // Trace: "/home/u/out.txt" opens in /home/u with "out.txt" filled in; an existing folder
      // only sets the folder; a bare "out.txt" has no parent and only sets the name.
      if (fs::is_directory(p, ec)) {
        gtk_file_chooser_set_current_folder(chooser, p.c_str());
      } else {
        if (p.has_parent_path()) gtk_file_chooser_set_current_folder(chooser, p.parent_path().c_str());
        gtk_file_chooser_set_current_name(chooser, p.filename().c_str());
      }
    }
    add_filters(chooser, d.filters);
    run_native(dlg, [chooser, done](int response) {
      if (response != GTK_RESPONSE_ACCEPT) return done(std::nullopt);
      // A null file name answers nullopt, as a cancel does.
      char* name = gtk_file_chooser_get_filename(chooser);
      std::optional<std::string> out;
      if (name) out = name;
      g_free(name);
      done(out);
    });
  }

  void message(App& app, const std::string& window, const MessageDialog& d,
               std::function<void(std::string)> done) override {
    // Any kind other than error or warning shows as information.
    GtkMessageType type = d.kind == "error"     ? GTK_MESSAGE_ERROR
                          : d.kind == "warning" ? GTK_MESSAGE_WARNING
                                                : GTK_MESSAGE_INFO;
    // With a title, the title is the primary text and the message appears below it as secondary
    // text; without one, the message is the primary text.
    GtkWidget* dlg = gtk_message_dialog_new(parent_of(app, window), GTK_DIALOG_DESTROY_WITH_PARENT, type,
                                            GTK_BUTTONS_NONE, "%s", d.title.empty() ? d.message.c_str() : d.title.c_str());
    if (!d.title.empty())
      gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dlg), "%s", d.message.c_str());
    // GTK_BUTTONS_NONE leaves the buttons to these calls: Cancel first when one is asked for, then
    // OK, which is also the default response.
    if (d.cancel_label) gtk_dialog_add_button(GTK_DIALOG(dlg), d.cancel_label->c_str(), GTK_RESPONSE_CANCEL);
    gtk_dialog_add_button(GTK_DIALOG(dlg), d.ok_label.c_str(), GTK_RESPONSE_OK);
    gtk_dialog_set_default_response(GTK_DIALOG(dlg), GTK_RESPONSE_OK);
    std::string ok = d.ok_label;
    // With a single button the cancel answer falls back to the OK label. Example: ok "OK" and no
    // cancel label, so closing the box reports "OK".
    std::string cancel = d.cancel_label.value_or(d.ok_label);
    on_response(dlg, [done, ok, cancel](int response) { done(response == GTK_RESPONSE_OK ? ok : cancel); });
    gtk_window_set_modal(GTK_WINDOW(dlg), TRUE);
    gtk_widget_show(dlg);
  }
};

Result<json, std::string> run_message(Invocation& inv, DialogBackend& backend, MessageDialog d) {
  std::string label = inv.window_label;
  App& app = *inv.app;
  // Capturing backend and app by reference holds only because ask_on_main blocks until the dialog
  // has answered.
  return json(ask_on_main<std::string>(app, [&backend, &app, label, d](std::function<void(std::string)> done) {
    backend.message(app, label, d, std::move(done));
  }));
}

}  // namespace

Result<OpenDialog, std::string> parse_open_dialog(const json& o) {
  OpenDialog d;
  // Null options mean a single-file open with no title, folder or filters.
  if (o.is_null()) return d;
  if (!o.is_object()) return fail(std::string("invalid args `options` for command `open`: expected an object"));
  d.multiple = o.value("multiple", false) == true;
  d.directory = o.value("directory", false) == true;
  d.title = text_of(o, "title");
  d.default_path = text_of(o, "defaultPath");
  d.filters = filters_of(o);
  return d;
}

Result<SaveDialog, std::string> parse_save_dialog(const json& o) {
  SaveDialog d;
  if (o.is_null()) return d;
  if (!o.is_object()) return fail(std::string("invalid args `options` for command `save`: expected an object"));
  d.title = text_of(o, "title");
  d.default_path = text_of(o, "defaultPath");
  d.filters = filters_of(o);
  return d;
}

Result<MessageDialog, std::string> parse_message_dialog(const json& a) {
  MessageDialog d;
  if (!a.is_object() || !a.contains("message") || !a["message"].is_string())
    return fail(std::string("invalid args `message` for command `message`: expected a text"));
  d.message = a["message"].get<std::string>();
  d.title = text_of(a, "title");
  std::string kind = text_of(a, "kind");
  // An unknown or missing kind keeps the default "info".
  if (kind == "warning" || kind == "error" || kind == "info") d.kind = kind;
  auto b = a.find("buttons");
  // Missing or null buttons keep a single OK button.
  if (b == a.end() || b->is_null()) return d;
  if (b->is_object()) {
    // In the object form each label is taken only when it is a string; the others keep their
    // defaults.
    if (auto ok = b->find("ok"); ok != b->end() && ok->is_string()) d.ok_label = ok->get<std::string>();
    if (auto c = b->find("cancel"); c != b->end() && c->is_string()) d.cancel_label = c->get<std::string>();
    return d;
  }
  if (b->is_string()) {
    std::string s = b->get<std::string>();
    if (s == "Ok") return d;
    if (s == "OkCancel") {
      d.cancel_label = "Cancel";
      return d;
    }
    // YesNoCancel gets the same two buttons as YesNo.
    if (s == "YesNo" || s == "YesNoCancel") {
      d.ok_label = "Yes";
      d.cancel_label = "No";
      return d;
    }
  }
  // Any other text, and a buttons value of another JSON type, is refused.
  return fail(std::string("invalid args `buttons` for command `message`: unknown buttons"));
}

std::shared_ptr<DialogBackend> gtk_dialog_backend() { return std::make_shared<GtkDialogs>(); }

std::optional<std::string> filter_pattern(std::string_view extension) {
  // "*" passes through unchanged so that a filter can show every file.
  if (extension == "*") return std::string("*");
  // An empty extension, or one holding glob signs or path separators, gets no pattern, and
  // make_filter skips it.
  if (extension.empty() || extension.find_first_of("*?[]\\/") != std::string_view::npos) return std::nullopt;
  // GTK 3 matches patterns case-sensitively; cameras write IMG_0001.JPG.
  std::string pattern = "*.";
  for (char c : extension) {
    // Only ASCII letters get both cases; digits, other ASCII characters and non-ASCII bytes stay
    // as they are, so "mp3" gives "*.[mM][pP]3".
    const char lower = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    const char upper = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
    if (lower == upper) {
      pattern += c;
    } else {
      pattern += '[';
      pattern += lower;
      pattern += upper;
      pattern += ']';
    }
  }
  return pattern;
}

bool filter_shows(const FileFilter& filter, const std::string& file_name) {
  GtkFileFilter* gf = make_filter(filter);
  // The filter from make_filter is floating; sinking it here makes the unref below its last
  // reference.
  g_object_ref_sink(gf);
  GtkFileFilterInfo info{};
  // Only the display name is offered, so only name patterns can match.
  info.contains = GTK_FILE_FILTER_DISPLAY_NAME;
  info.display_name = file_name.c_str();
  const bool shown = gtk_file_filter_filter(gf, &info);
  g_object_unref(gf);
  return shown;
}

Addon dialog_addon(std::shared_ptr<DialogBackend> backend) {
  if (!backend) backend = gtk_dialog_backend();
  Addon a;
  a.name = "dialog";

  a.commands["open"] = addon::on_async([backend](Invocation& inv) -> Result<json, std::string> {
    // A missing `options` arrives as null, which the parser takes as defaults.
    auto d = parse_open_dialog(inv.args.value("options", json(nullptr)));
    if (!d) return fail(d.error());
    App& app = *inv.app;
    std::string label = inv.window_label;
    OpenDialog dd = *d;
    auto picked = ask_on_main<std::optional<std::vector<std::string>>>(
        app, [backend, &app, label, dd](std::function<void(std::optional<std::vector<std::string>>)> done) {
          backend->open(app, label, dd, std::move(done));
        });
    // A cancel and an empty choice both answer null and widen no scope.
    if (!picked || picked->empty()) return json(nullptr);
    // Scope additions land before the page reads what it picked.
    ask_on_main<bool>(app, [&app, paths = *picked](std::function<void(bool)> done) {
      // The scope updates also run on the main thread, and the worker waits for them before
      // answering.
      for (const auto& p : paths) allow_picked(app, p);
      done(true);
    });
    // A single-pick open answers the first path as a string; a multiple pick answers the whole
    // array.
    if (dd.multiple) return json(*picked);
    return json(picked->front());
  });

  a.commands["save"] = addon::on_async([backend](Invocation& inv) -> Result<json, std::string> {
    auto d = parse_save_dialog(inv.args.value("options", json(nullptr)));
    if (!d) return fail(d.error());
    App& app = *inv.app;
    std::string label = inv.window_label;
    SaveDialog dd = *d;
    auto picked = ask_on_main<std::optional<std::string>>(
        app, [backend, &app, label, dd](std::function<void(std::optional<std::string>)> done) {
          backend->save(app, label, dd, std::move(done));
        });
    // A cancelled save answers null and widens no scope.
    if (!picked) return json(nullptr);
    ask_on_main<bool>(app, [&app, p = *picked](std::function<void(bool)> done) {
      allow_picked(app, p);
      done(true);
    });
    return json(*picked);
  });

  a.commands["message"] = addon::on_async([backend](Invocation& inv) -> Result<json, std::string> {
    auto d = parse_message_dialog(inv.args);
    if (!d) return fail(d.error());
    return run_message(inv, *backend, *d);
  });

  // Yes/No and OK/Cancel questions answering true or false.
  auto question = [backend](std::string ok, std::string cancel) {
    return addon::on_async([backend, ok, cancel](Invocation& inv) -> Result<json, std::string> {
      json args = inv.args;
      // Dropping `buttons` leaves the two labels to okLabel and cancelLabel, or to the command's
      // defaults.
      args.erase("buttons");
      auto d = parse_message_dialog(args);
      if (!d) return fail(d.error());
      d->ok_label = inv.args.value("okLabel", ok);
      d->cancel_label = inv.args.value("cancelLabel", cancel);
      auto answer = run_message(inv, *backend, *d);
      if (!answer) return fail(answer.error());
      // True only when the pressed label equals the OK label; closing the box reports the cancel
      // label and so gives false.
      return json(*answer == json(d->ok_label));
    });
  };
  a.commands["ask"] = question("Yes", "No");
  a.commands["confirm"] = question("OK", "Cancel");
  return a;
}

}  // namespace pw::fw

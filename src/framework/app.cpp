/*
 * Builds and runs a GTK and WebKitGTK desktop application whose pages talk to native code.
 * AppBuilder::build sets up GTK, two thread pools, file scopes, add-ons and a WebKit context
 * serving two custom URI schemes, and App::run creates the start-up windows, runs the setup hook
 * and enters gtk_main. Each script message "pw" from a page becomes a numbered pending call:
 * take_call reads it into an Invocation and dispatch routes it to an add-on command, a program
 * command or the invoke handler. Answers come back through a Responder that moves to the main
 * thread, where answer_call either holds them for the synchronous reply or delivers them later
 * through window.__PW_IPC__. Events flow the other way through emit_to and deliver_event, and
 * reach only windows whose page registered a listener.
 */
#include "framework/app.h"

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <fcntl.h>
#include <gio/gunixinputstream.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/json_text.h"
#include "core/paths.h"
#include "core/session.h"
#include "framework/appearance.h"
#include "framework/command_args.h"
#include "framework/permissions.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace pw::fw {

namespace {

// Names that are not UTF-8 reach the page as lone-surrogate escapes, which it
// sends back unchanged (core/json_text.h).
std::string to_js(const json& j) { return json_text::write(j); }

// Besides start-up failures and web process reports, this is handed to serve_app_asset as its
// logger.
void log_line(const std::string& s) { std::fprintf(stderr, "[plexiwander] %s\n", s.c_str()); }

// GLib source callback shared by post, after and after_next_draw: it runs the heap-held function
// once and removes its source, and delete_posted, given as the destroy notify, then frees the
// function.
gboolean run_posted(gpointer data) {
  (*static_cast<std::function<void()>*>(data))();
  return G_SOURCE_REMOVE;
}
void delete_posted(gpointer data) { delete static_cast<std::function<void()>*>(data); }

// WebKitGTK draws the generic "cursive" family in its plain serif unless told otherwise: the
// system's own handwriting face (what fontconfig matches for "cursive") takes its place.
const std::string& system_cursive_family() {
  // A function-local static is initialised once, so the Pango lookup runs only on the first call;
  // the result is an empty name when no font is matched, and the caller then leaves WebKit's
  // setting alone.
  static const std::string family = [] {
    std::string name;
    PangoFontMap* map = pango_cairo_font_map_get_default();
    PangoContext* ctx = pango_font_map_create_context(map);
    PangoFontDescription* want = pango_font_description_from_string("cursive");
    // The family is read from the description of the font actually matched, not from the "cursive"
    // request, so the name is a real installed family.
    if (PangoFont* font = pango_font_map_load_font(map, ctx, want)) {
      PangoFontDescription* got = pango_font_describe(font);
      if (const char* f = pango_font_description_get_family(got)) name = f;
      pango_font_description_free(got);
      g_object_unref(font);
    }
    pango_font_description_free(want);
    g_object_unref(ctx);
    return name;
  }();
  return family;
}

bool is_local_page(WebKitWebView* view) {
  const char* uri = webkit_web_view_get_uri(view);
  if (!uri) return false;
  std::string_view u(uri);
  constexpr std::string_view origin = "pw://localhost";
  return u.substr(0, origin.size()) == origin && (u.size() == origin.size() || u[origin.size()] == '/');
}

// A call's answer as the page reads it, one JSON text for the message's reply and for a later
// delivery alike: {ok, value}, bytes as {ok, encoding: "base64", value}, or {ok: false, error}.
std::string answer_text(const Reply& r) {
  // The error string goes through to_js so its quotes and escapes are written properly: an error
  // of x becomes {"ok":false,"error":"x"}.
  if (!r.ok) return R"({"ok":false,"error":)" + to_js(json(r.error)) + "}";
  if (!r.bytes) return R"({"ok":true,"value":)" + to_js(r.value) + "}";
  // Typed arrays do not survive the reply; base64 is the cheap form that does.
  constexpr std::string_view head = R"({"ok":true,"encoding":"base64","value":")", tail = "\"}";
  // GLib allocates the base64 text, so it is freed with g_free once copied; reserving the exact
  // size first keeps a very large answer from being reallocated while it is appended.
  gchar* b64 = g_base64_encode(r.bytes->data(), r.bytes->size());
  std::string text;
  text.reserve(head.size() + std::strlen(b64) + tail.size());
  text.append(head).append(b64).append(tail);
  g_free(b64);
  return text;
}

// A string argument that keeps the text it is made from instead of copying it (answers run to
// tens of megabytes). The JSON writer's text is UTF-8 throughout.
GVariant* string_variant(std::string text) {
  // The string moves to the heap and the variant points at its buffer, with one extra byte for the
  // terminating NUL that GVariant strings need; the destroy notify deletes the string when the
  // variant is freed, so nothing is copied.
  auto* owned = new std::string(std::move(text));
  return g_variant_new_from_data(G_VARIANT_TYPE_STRING, owned->c_str(), owned->size() + 1, FALSE,
                                 [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
}

// The page's own name for a call, which its later answer is delivered under.
std::string call_name(JSCValue* message) {
  // An empty name comes back when the message is not an object, its "call" is not a string, or the
  // text is not valid UTF-8; reply_in_handler then drops the pending call instead of waiting for a
  // later answer.
  std::string name;
  if (!jsc_value_is_object(message)) return name;
  // The property getter returns a new reference even for a missing property, which is why it is
  // released whether or not it was a string.
  JSCValue* call = jsc_value_object_get_property(message, "call");
  if (jsc_value_is_string(call)) {
    char* s = jsc_value_to_string(call);
    if (s && g_utf8_validate(s, -1, nullptr)) name = s;
    g_free(s);
  }
  g_object_unref(call);
  return name;
}

// Turns a SchemeResponse into a WebKit response, streaming either from an already open file
// descriptor or from the in-memory body.
void finish_with(WebKitURISchemeRequest* request, SchemeResponse r) {
  GInputStream* stream = nullptr;
  gint64 length = 0;
  if (r.stream_fd) {
    // The file opened when it was checked: opening it again by name could
    // meet a FIFO swapped in, and block the main thread.
    int fd = ::fcntl(*r.stream_fd, F_DUPFD_CLOEXEC, 0);
    // When the descriptor cannot be duplicated the request ends with a generic error and no
    // response.
    if (fd < 0) {
      GError* e = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, "read failed");
      webkit_uri_scheme_request_finish_error(request, e);
      g_error_free(e);
      return;
    }
    stream = g_unix_input_stream_new(fd, TRUE);
    length = gint64(r.stream_length);
  } else {
    // The body moves to the heap and the GBytes wraps it without copying, deleting it on the last
    // unref; the memory stream keeps its own reference, so dropping ours straight away is fine.
    auto* body = new std::string(std::move(r.body));
    GBytes* bytes = g_bytes_new_with_free_func(body->data(), body->size(),
                                               [](gpointer p) { delete static_cast<std::string*>(p); }, body);
    length = gint64(g_bytes_get_size(bytes));
    stream = g_memory_input_stream_new_from_bytes(bytes);
    g_bytes_unref(bytes);
  }
  WebKitURISchemeResponse* resp = webkit_uri_scheme_response_new(stream, length);
  webkit_uri_scheme_response_set_status(resp, guint(r.status), r.reason.c_str());
  if (!r.content_type.empty()) webkit_uri_scheme_response_set_content_type(resp, r.content_type.c_str());
  // The content type is written twice: as the response's own field and again in the header list
  // handed over below, alongside any extra headers.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  if (!r.content_type.empty()) soup_message_headers_append(headers, "Content-Type", r.content_type.c_str());
  for (const auto& [k, v] : r.headers) soup_message_headers_append(headers, k.c_str(), v.c_str());
  webkit_uri_scheme_response_set_http_headers(resp, headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, resp);
  // Our references to the response and the stream are dropped once the request has been finished
  // with them.
  g_object_unref(resp);
  g_object_unref(stream);
}

}  // namespace

// Access to App internals from C callbacks.
struct AppAccess {
  // A request with no path is served as "/", with the configured content security policy passed
  // along.
  static void app_scheme(WebKitURISchemeRequest* request, gpointer data) {
    auto* app = static_cast<App*>(data);
    const char* path = webkit_uri_scheme_request_get_path(request);
    finish_with(request, serve_app_asset(app->assets_, path ? path : "/", app->config_.csp, log_line));
  }

  // The Range header is passed on so the asset server can answer partial requests, such as media
  // seeking.
  static void asset_scheme(WebKitURISchemeRequest* request, gpointer data) {
    auto* app = static_cast<App*>(data);
    const char* path = webkit_uri_scheme_request_get_path(request);
    std::optional<std::string> range;
    if (SoupMessageHeaders* h = webkit_uri_scheme_request_get_http_headers(request)) {
      if (const char* r = soup_message_headers_get_one(h, "Range")) range = r;
    }
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    // A CORS preflight is answered here with 204, any origin and Range allowed, without looking at
    // the path or the asset scope.
    if (method && std::strcmp(method, "OPTIONS") == 0) {
      SchemeResponse r;
      r.status = 204;
      r.reason = "No Content";
      r.headers = {{"Access-Control-Allow-Origin", "*"}, {"Access-Control-Allow-Headers", "Range"}};
      finish_with(request, std::move(r));
      return;
    }
    finish_with(request, serve_asset_file(app->asset_scope_, path ? path : "", range));
  }

  // Main thread only. An answer while the message's handler runs waits for its reply; a later one is
  // handed to the page, if the window that asked still shows our page.
  static void answer_call(App& app, uint64_t id, Reply r) {
    // An id no longer in the map (already answered, or dropped because the page gave no call name)
    // means the answer is discarded.
    auto it = app.pending_calls_.find(id);
    if (it == app.pending_calls_.end()) return;
    // While in_handler is set, on_message has not yet replied, so the answer is parked in early
    // for reply_in_handler to return synchronously.
    if (it->second.in_handler) {
      it->second.early = std::move(r);
      return;
    }
    // The entry is moved out and erased before delivery, so a second answer for the same id finds
    // nothing and is dropped.
    App::PendingCall call = std::move(it->second);
    app.pending_calls_.erase(it);
    Window* w = app.window(call.window);
    // If the asking window has closed or now shows another origin, the answer is dropped rather
    // than handed to a foreign page.
    if (!w || !is_local_page(w->view_)) return;
    GVariantBuilder args;
    g_variant_builder_init(&args, G_VARIANT_TYPE_VARDICT);
    // The call name and answer travel as function arguments, not spliced into script text, and the
    // script does nothing when __PW_IPC__ is absent.
    g_variant_builder_add(&args, "{sv}", "call", g_variant_new_string(call.call.c_str()));
    g_variant_builder_add(&args, "{sv}", "answer", string_variant(answer_text(r)));
    static constexpr char deliver[] = "window.__PW_IPC__ && window.__PW_IPC__.answer(call, answer);";
    webkit_web_view_call_async_javascript_function(w->view_, deliver, -1, g_variant_builder_end(&args), nullptr,
                                                   nullptr, nullptr, nullptr, nullptr);
  }

  // The reply is given before the handler returns, in the message's own context: the answer when
  // the call was answered by then, else word that it comes later.
  static void reply_in_handler(App& app, uint64_t id, JSCValue* message, WebKitScriptMessageReply* reply) {
    // on_message created this entry just before take_call, and in this file only answer_call
    // erases entries, never while in_handler is set, so the lookup finds it.
    auto it = app.pending_calls_.find(id);
    std::string text = R"({"pending":true})";
    // Three outcomes: already answered, so the answer is the reply and the entry goes; unanswered
    // with no call name, so the entry goes and any later answer is discarded; otherwise in_handler
    // is cleared so the later answer is delivered by name.
    if (it->second.early) {
      text = answer_text(*it->second.early);
      app.pending_calls_.erase(it);
    } else if (it->second.call.empty()) {
      app.pending_calls_.erase(it);
    } else {
      it->second.in_handler = false;
    }
    // The reply is a JavaScript value built from the JSON text in the context of the page's
    // message.
    JSCValue* v = jsc_value_new_from_json(jsc_value_get_context(message), text.c_str());
    webkit_script_message_reply_return_value(reply, v);
    g_object_unref(v);
  }

  static gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                             gpointer data) {
    auto* win = static_cast<Window*>(data);
    App* app = win->app_;
    // Ids start at 1 and rise by one per message; operator[] creates the pending entry the rest of
    // the call relies on.
    uint64_t id = ++app->last_call_id_;
    App::PendingCall& pending = app->pending_calls_[id];
    pending.window = win->label_;
    pending.call = call_name(value);
    // take_call runs synchronously, so a main-thread command that answers at once lands in early
    // and is returned in this same reply.
    take_call(win, id, value);
    reply_in_handler(*app, id, value, reply);
    return TRUE;
  }

  // Reads the message into an invocation and dispatches it; every refusal is an answer too.
  static void take_call(Window* win, uint64_t id, JSCValue* value) {
    App* app = win->app_;
    Invocation inv;
    inv.window_label = win->label_;  // our registry decides who is calling
    inv.app = app;

    // A message is usable only as an object with a string "cmd"; the responder is still built
    // first so even a malformed message gets an {ok:false} answer.
    bool bad_message = !jsc_value_is_object(value);
    if (!bad_message) {
      JSCValue* cmd = jsc_value_object_get_property(value, "cmd");
      if (jsc_value_is_string(cmd)) {
        char* s = jsc_value_to_string(cmd);
        inv.command = s;
        g_free(s);
      } else {
        bad_message = true;
      }
      g_object_unref(cmd);
    }
    // The sink holds no WebKit object: a responder may die on any thread, after its answer.
    inv.responder = Responder(inv.command, [app, id](Reply r) {
      // The reply is moved into a mutable closure; off the main thread it is posted to the GLib
      // loop, so pending_calls_ is only ever read and changed on the main thread.
      auto answer = [app, id, r = std::move(r)]() mutable { answer_call(*app, id, std::move(r)); };
      if (app->on_main_thread()) answer();
      else app->post(std::move(answer));
    });

    if (bad_message) {
      inv.responder.reject("invalid IPC message");
      return;
    }
    if (!is_local_page(win->view_)) {
      inv.responder.reject("command " + inv.command + " refused: the page is not served by the application");
      return;
    }

    JSCValue* body = jsc_value_object_get_property(value, "body");
    JSCValue* args = jsc_value_object_get_property(value, "args");
    // Binary input is tried in order: a base64 string "body", then a typed array or ArrayBuffer
    // "args", each leaving args as an empty object; only then is args read as JSON text or an
    // object.
    if (jsc_value_is_string(body)) {
      char* text = jsc_value_to_string(body);
      gsize len = 0;
      guchar* raw = g_base64_decode(text, &len);
      inv.body = std::vector<uint8_t>(raw, raw + len);
      g_free(raw);
      g_free(text);
      inv.args = json::object();
    } else if (jsc_value_is_typed_array(args)) {
      gsize len = 0;
      auto* p = static_cast<const uint8_t*>(jsc_value_typed_array_get_data(args, &len));
      inv.body = std::vector<uint8_t>(p, p + len);
      inv.args = json::object();
    } else if (jsc_value_is_array_buffer(args)) {
      gsize len = 0;
      auto* p = static_cast<const uint8_t*>(jsc_value_array_buffer_get_data(args, &len));
      inv.body = std::vector<uint8_t>(p, p + len);
      inv.args = json::object();
    } else if (jsc_value_is_string(args) || jsc_value_is_object(args)) {
      // The page sends its JSON text; a message posted by hand may carry the
      // object, which JSC writes out. Either way it is read once, strictly.
      char* text = jsc_value_is_string(args) ? jsc_value_to_string(args) : jsc_value_to_json(args, 0);
      auto parsed = read_args(inv.command, text ? text : "{}");
      g_free(text);
      // The references are released here because the early return skips the releases below.
      if (!parsed) {
        g_object_unref(args);
        g_object_unref(body);
        inv.responder.reject(parsed.error());
        return;
      }
      inv.args = std::move(*parsed);
    }
    g_object_unref(args);
    g_object_unref(body);

    // Headers must be an object; text that fails to parse becomes an empty object, and only string
    // values are kept, so {"a":"1","b":2} yields just a.
    JSCValue* headers = jsc_value_object_get_property(value, "headers");
    if (jsc_value_is_object(headers)) {
      char* text = jsc_value_to_json(headers, 0);
      auto parsed = json_text::read(text ? text : "{}");
      json h = parsed ? std::move(*parsed) : json::object();
      g_free(text);
      if (h.is_object())
        for (auto& [k, v] : h.items())
          if (v.is_string()) inv.headers[k] = v.get<std::string>();
    }
    g_object_unref(headers);

    app->dispatch(std::move(inv));
  }

  // listener_ids_ maps each handler id to its event and listeners_ counts handlers per event; a
  // repeated id is ignored, so listening twice with id 5 counts once.
  static void add_listener(Window& w, int id, const std::string& event) {
    if (w.listener_ids_.emplace(id, event).second) w.listeners_[event]++;
  }
  // An unknown id is a no-op; when an event's count reaches zero it is removed, and deliver_event
  // then skips this window for it.
  static void remove_listener(Window& w, int id) {
    auto it = w.listener_ids_.find(id);
    if (it == w.listener_ids_.end()) return;
    if (--w.listeners_[it->second] <= 0) w.listeners_.erase(it->second);
    w.listener_ids_.erase(it);
  }

  static void on_load_changed(WebKitWebView*, WebKitLoadEvent ev, gpointer data) {
    auto* win = static_cast<Window*>(data);
    // A committed load means a new document whose handlers are gone, so every registration of the
    // old page is cleared.
    if (ev == WEBKIT_LOAD_COMMITTED) {
      win->listeners_.clear();
      win->listener_ids_.clear();
    }
  }

  // A page whose web process ended shows nothing and answers nothing until it is loaded again; the log
  // says so, where a blank window or an automation session that broke off would otherwise be a riddle.
  static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
    auto* win = static_cast<Window*>(data);
    // Any reason other than a crash or the memory limit is reported as "was ended".
    const char* how = reason == WEBKIT_WEB_PROCESS_CRASHED                     ? "crashed"
                      : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "went over its memory limit"
                                                                            : "was ended";
    log_line("the web process of window \"" + win->label_ + "\" " + how);
  }

  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    auto* win = static_cast<Window*>(data);
    // Returning TRUE stops the close: always for a non-closable window, otherwise when the run
    // handler marks WindowCloseRequested as prevented. FALSE lets GTK destroy the window, which
    // leads to on_destroy.
    if (!win->closable_) return TRUE;
    RunEvent ev{RunEvent::Kind::WindowCloseRequested, win->label_};
    win->app_->fire(ev);
    return ev.prevented ? TRUE : FALSE;
  }

  static void on_destroy(GtkWidget*, gpointer data) {
    auto* win = static_cast<Window*>(data);
    win->app_->on_window_destroyed(win->label_);
  }

  // An automation session's new view is the window labelled "main", else the first window, else
  // none.
  static WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer data) {
    auto* app = static_cast<App*>(data);
    if (Window* w = app->window("main")) return w->view_;
    return app->windows_.empty() ? nullptr : app->windows_.front()->view_;
  }

  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
    auto* app = static_cast<App*>(data);
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, app->config_.package_name.c_str());
    webkit_application_info_set_version(info, 1, 8, 0);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), app);
  }

  static void emit_drag(Window& w, const json& payload) {
    (void)w.app_->emit_to({EmitTarget::Kind::Webview, w.label_}, "pw://drag-drop", payload);
  }

  // Files dragged over a web view become the page's drag-and-drop events.
  static gboolean on_drag_motion(GtkWidget* widget, GdkDragContext* ctx, gint x, gint y, guint time, gpointer data) {
    auto* win = static_cast<Window*>(data);
    if (!has_uri_list(ctx)) return FALSE;
    // Positions are scaled to device pixels: x of 100 at scale factor 2 is sent as 200.
    int scale = gtk_widget_get_scale_factor(widget);
    json pos = {{"x", x * scale}, {"y", y * scale}};
    // The first motion of a drag asks for the URI list and saves the position; on_drag_data then
    // emits "enter". Every later motion emits "over".
    if (!win->drag_active_) {
      win->drag_active_ = true;
      win->drag_paths_.clear();
      win->drag_pos_ = pos;
      gtk_drag_get_data(widget, ctx, gdk_atom_intern_static_string("text/uri-list"), time);
    } else {
      emit_drag(*win,
                         {{"type", "over"}, {"position", pos}});
    }
    // A copy is always offered for file drags, so the source keeps its files.
    gdk_drag_status(ctx, GDK_ACTION_COPY, time);
    return TRUE;
  }

  static gboolean on_drag_drop(GtkWidget* widget, GdkDragContext* ctx, gint x, gint y, guint time, gpointer data) {
    auto* win = static_cast<Window*>(data);
    if (!has_uri_list(ctx)) return FALSE;
    int scale = gtk_widget_get_scale_factor(widget);
    json paths = json::array();
    // Each path is added to both scopes before the "drop" event is sent, so the page can read the
    // files as soon as it hears of them.
    for (const auto& p : win->drag_paths_) {
      // What the user drops becomes readable by the page.
      win->app_->asset_scope_allow(p);
      win->app_->fs_scope_allow(p);
      paths.push_back(p);
    }
    emit_drag(*win,
                       {{"type", "drop"}, {"paths", paths}, {"position", {{"x", x * scale}, {"y", y * scale}}}});
    // Clearing the flag makes the delayed check started by the preceding leave do nothing.
    win->drag_active_ = false;
    gtk_drag_finish(ctx, TRUE, FALSE, time);
    return TRUE;
  }

  static void on_drag_leave(GtkWidget*, GdkDragContext* ctx, guint, gpointer data) {
    auto* win = static_cast<Window*>(data);
    // A leave outside an active file drag emits nothing.
    if (!has_uri_list(ctx) || !win->drag_active_) return;
    // GTK sends leave before drop too; the drop handler clears the flag later.
    g_timeout_add(50, [](gpointer d) -> gboolean {
      auto* w = static_cast<Window*>(d);
      if (w->drag_active_) {
        w->drag_active_ = false;
        emit_drag(*w, {{"type", "leave"}});
      }
      return G_SOURCE_REMOVE;
    }, win);
  }

  // URIs that are not local file names, such as http links, are skipped because
  // g_filename_from_uri gives null for them.
  static void on_drag_data(GtkWidget*, GdkDragContext*, gint, gint, GtkSelectionData* sel, guint, guint,
                           gpointer data) {
    auto* win = static_cast<Window*>(data);
    gchar** uris = gtk_selection_data_get_uris(sel);
    win->drag_paths_.clear();
    for (gchar** u = uris; u && *u; ++u) {
      gchar* path = g_filename_from_uri(*u, nullptr, nullptr);
      if (path) win->drag_paths_.push_back(path);
      g_free(path);
    }
    g_strfreev(uris);
    // "enter" carries the position saved by the first motion, since this signal brings none
    // usable.
    json paths = win->drag_paths_;
    emit_drag(*win,
                       {{"type", "enter"}, {"paths", paths}, {"position", win->drag_pos_}});
  }

  // Compares each target's atom name with "text/uri-list"; when none matches, the drag handlers
  // return FALSE and leave the event to the web view's own handling.
  static bool has_uri_list(GdkDragContext* ctx) {
    for (GList* l = gdk_drag_context_list_targets(ctx); l; l = l->next) {
      gchar* name = gdk_atom_name(GDK_POINTER_TO_ATOM(l->data));
      bool uri = name && std::strcmp(name, "text/uri-list") == 0;
      g_free(name);
      if (uri) return true;
    }
    return false;
  }

  // Moving is always allowed; resizing, maximising, minimising and closing only as the window's
  // config says. The config is a heap copy that the closure deletes.
  static void on_realize(GtkWidget* widget, gpointer data) {
    auto* cfg = static_cast<WindowConfig*>(data);
    GdkWindow* gw = gtk_widget_get_window(widget);
    if (!gw) return;
    int fn = GDK_FUNC_MOVE;
    if (cfg->resizable) fn |= GDK_FUNC_RESIZE;
    if (cfg->maximizable) fn |= GDK_FUNC_MAXIMIZE;
    if (cfg->minimizable) fn |= GDK_FUNC_MINIMIZE;
    if (cfg->closable) fn |= GDK_FUNC_CLOSE;
    gdk_window_set_functions(gw, GdkWMFunction(fn));
  }
};

// ---- Window ----

void Window::show() {
  // show_all also shows the web view inside; present raises the window and asks for focus.
  gtk_widget_show_all(window_);
  gtk_window_present(GTK_WINDOW(window_));
}
void Window::hide() { gtk_widget_hide(window_); }
void Window::close() { gtk_widget_destroy(window_); }
// CENTER_ALWAYS moves the window to the centre now; switching back to CENTER stops GTK from
// holding it there afterwards.
void Window::center() { gtk_window_set_position(GTK_WINDOW(window_), GTK_WIN_POS_CENTER_ALWAYS); gtk_window_set_position(GTK_WINDOW(window_), GTK_WIN_POS_CENTER); }
void Window::set_size(int width, int height) { gtk_window_resize(GTK_WINDOW(window_), width, height); }
bool Window::visible() const { return gtk_widget_get_visible(window_); }

void Window::load_page() {
  // Only the first call loads, so deferred and eager loading cannot both start the page.
  if (page_requested_) return;
  page_requested_ = true;
  webkit_web_view_load_uri(view_, page_uri_.c_str());
}

// Runs fn once, at idle, after the view's next draw. Disconnecting the handler fires the closure's
// destroy notify, which deletes Pending, so fn is moved out first; G_CONNECT_AFTER runs it after
// the default draw, and returning FALSE lets drawing continue.
void Window::after_next_draw(std::function<void()> fn) {
  struct Pending {
    std::function<void()> fn;
    gulong handler = 0;
  };
  auto* pending = new Pending{std::move(fn)};
  // After the draw, not inside it: `fn` may start work the draw should not wait for.
  pending->handler = g_signal_connect_data(
      view_, "draw", G_CALLBACK(+[](GtkWidget* view, cairo_t*, gpointer data) -> gboolean {
        auto* p = static_cast<Pending*>(data);
        auto* fn = new std::function<void()>(std::move(p->fn));
        g_signal_handler_disconnect(view, p->handler);  // frees p
        g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, run_posted, fn, delete_posted);
        return FALSE;
      }),
      pending, [](gpointer data, GClosure*) { delete static_cast<Pending*>(data); }, G_CONNECT_AFTER);
}

// ---- App ----

App::~App() = default;

// main_thread_ is recorded by AppBuilder::build on the thread that initialised GTK.
bool App::on_main_thread() const { return std::this_thread::get_id() == main_thread_; }

void App::post(std::function<void()> fn) {
  g_idle_add_full(G_PRIORITY_DEFAULT, run_posted, new std::function<void()>(std::move(fn)), delete_posted);
}

void App::after(unsigned ms, std::function<void()> fn) {
  g_timeout_add_full(G_PRIORITY_DEFAULT, ms, run_posted, new std::function<void()>(std::move(fn)), delete_posted);
}

// A linear search; labels are unique because create_window refuses a duplicate.
Window* App::window(std::string_view label) {
  for (auto& w : windows_)
    if (w->label_ == label) return w.get();
  return nullptr;
}

Result<Window*, std::string> App::create_window(const WindowConfig& cfg) {
  if (window(cfg.label)) return fail("a window labelled " + cfg.label + " already exists");
  auto win = std::make_unique<Window>();
  win->label_ = cfg.label;
  win->app_ = this;
  win->closable_ = cfg.closable;

  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  // The session tells the page which desktop features can work here.
  std::string boot = "window.__PW_INTERNALS__ = Object.freeze({ label: " + to_js(cfg.label) +
                     ", session: " + to_js(std::string(session::name(session::current()))) + " });";
  WebKitUserScript* script = webkit_user_script_new(boot.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(ucm, script);
  webkit_user_script_unref(script);
  // The "pw" handler is registered with replies, which is what lets on_message answer each message
  // synchronously.
  webkit_user_content_manager_register_script_message_handler_with_reply(ucm, "pw", nullptr);
  g_signal_connect(ucm, "script-message-with-reply-received::pw", G_CALLBACK(AppAccess::on_message), win.get());

  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_,
                                            "user-content-manager", ucm, "is-controlled-by-automation",
                                            gboolean(automation_), nullptr));
  // The view holds the content manager from here on; content_manager_ keeps a pointer without a
  // reference of its own.
  g_object_unref(ucm);
  win->view_ = WEBKIT_WEB_VIEW(view);
  win->content_manager_ = ucm;
  WebKitSettings* settings = webkit_web_view_get_settings(win->view_);
  webkit_settings_set_enable_javascript(settings, TRUE);
  if (!system_cursive_family().empty()) webkit_settings_set_cursive_font_family(settings, system_cursive_family().c_str());
  if (automation_) webkit_settings_set_enable_developer_extras(settings, TRUE);
  g_signal_connect(view, "load-changed", G_CALLBACK(AppAccess::on_load_changed), win.get());
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(AppAccess::on_web_process_terminated), win.get());

  GtkWidget* w = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  win->window_ = w;
  gtk_window_set_title(GTK_WINDOW(w), cfg.title ? cfg.title->c_str() : "");
  gtk_window_set_default_size(GTK_WINDOW(w), cfg.width, cfg.height);
  if (cfg.min_size) {
    GdkGeometry g{};
    g.min_width = cfg.min_size->first;
    g.min_height = cfg.min_size->second;
    gtk_window_set_geometry_hints(GTK_WINDOW(w), nullptr, &g, GDK_HINT_MIN_SIZE);
  }
  if (cfg.center) gtk_window_set_position(GTK_WINDOW(w), GTK_WIN_POS_CENTER);
  gtk_window_set_decorated(GTK_WINDOW(w), cfg.decorations);
  gtk_window_set_resizable(GTK_WINDOW(w), cfg.resizable);
  gtk_window_set_deletable(GTK_WINDOW(w), cfg.closable);
  gtk_window_set_keep_above(GTK_WINDOW(w), cfg.always_on_top);
  gtk_window_set_skip_taskbar_hint(GTK_WINDOW(w), cfg.skip_taskbar);
  gtk_window_set_skip_pager_hint(GTK_WINDOW(w), cfg.skip_taskbar);
  gtk_window_set_accept_focus(GTK_WINDOW(w), cfg.focus);
  // A window that cannot be resized and has no minimum size has its view held at exactly the
  // configured width and height.
  if (!cfg.resizable && !cfg.min_size) gtk_widget_set_size_request(view, cfg.width, cfg.height);
  // The realize handler needs the config after this function returns, so the closure owns a copy
  // and deletes it.
  auto* cfg_copy = new WindowConfig(cfg);
  g_signal_connect_data(w, "realize", G_CALLBACK(AppAccess::on_realize), cfg_copy,
                        [](gpointer d, GClosure*) { delete static_cast<WindowConfig*>(d); }, GConnectFlags(0));
  g_signal_connect(w, "delete-event", G_CALLBACK(AppAccess::on_delete), win.get());
  g_signal_connect(w, "destroy", G_CALLBACK(AppAccess::on_destroy), win.get());
  gtk_container_add(GTK_CONTAINER(w), view);

  if (cfg.drag_drop) {
    g_signal_connect(view, "drag-motion", G_CALLBACK(AppAccess::on_drag_motion), win.get());
    g_signal_connect(view, "drag-drop", G_CALLBACK(AppAccess::on_drag_drop), win.get());
    g_signal_connect(view, "drag-leave", G_CALLBACK(AppAccess::on_drag_leave), win.get());
    g_signal_connect(view, "drag-data-received", G_CALLBACK(AppAccess::on_drag_data), win.get());
  }

  // With load_page_at_creation off, the URI is only stored and the page loads on a later load_page
  // call.
  win->page_uri_ = std::string(kAppScheme) + "://localhost/" + cfg.page;
  if (cfg.load_page_at_creation) win->load_page();
  // The view is shown even for a hidden window, so a later show reveals it together with the
  // window.
  gtk_widget_show(view);
  if (cfg.visible) win->show();

  // The pointer stays valid while the window is in windows_, and until the idle deletion after its
  // destroy.
  Window* raw = win.get();
  windows_.push_back(std::move(win));
  return raw;
}

void App::on_window_destroyed(const std::string& label) {
  RunEvent ev{RunEvent::Kind::WindowDestroyed, label};
  // WindowDestroyed fires before the window leaves windows_, so the run handler can still look it
  // up by label.
  fire(ev);
  for (auto it = windows_.begin(); it != windows_.end(); ++it) {
    if ((*it)->label_ == label) {
      // Callbacks may still hold the pointer during this emission.
      Window* dead = it->release();
      windows_.erase(it);
      g_idle_add([](gpointer d) -> gboolean { delete static_cast<Window*>(d); return G_SOURCE_REMOVE; }, dead);
      break;
    }
  }
  // Closing the last window asks to exit with 0 unless shutdown is already under way; the run
  // handler may still prevent it.
  if (windows_.empty() && !quitting_) exit(0);
}

void App::fire(RunEvent& ev) {
  if (run_handler_) run_handler_(*this, ev);
}

void App::exit(int code) {
  // ExitRequested can be prevented; once it is not, quitting_ makes later calls no-ops and makes
  // emit_to refuse.
  auto do_exit = [this, code] {
    if (quitting_) return;
    RunEvent ev{RunEvent::Kind::ExitRequested, {}, code};
    fire(ev);
    if (ev.prevented) return;
    quitting_ = true;
    exit_code_ = code;
    gtk_main_quit();
  };
  if (on_main_thread()) do_exit();
  else post(do_exit);
}

// The target is described to the page as kind and label: a Window target "main" becomes
// {"kind":"Window","label":"main"}, and Any carries no label.
void App::deliver_event(Window& w, std::string_view event, const json& payload, const EmitTarget& target) {
  if (!w.listeners_.count(std::string(event))) return;
  json t = {{"kind", target.kind == EmitTarget::Kind::Any ? "Any"
                     : target.kind == EmitTarget::Kind::Window ? "Window" : "Webview"}};
  if (target.kind != EmitTarget::Kind::Any) t["label"] = target.label;
  std::string script = "window.__PW_IPC__ && window.__PW_IPC__.event(" + to_js(std::string(event)) + ", " +
                       to_js(payload) + ", null, " + to_js(t) + ")";
  webkit_web_view_evaluate_javascript(w.view_, script.c_str(), gssize(script.size()), nullptr, nullptr, nullptr,
                                      nullptr, nullptr);
}

// Broadcasts with a default-constructed target.
Result<void, std::string> App::emit(std::string_view event, const json& payload) {
  return emit_to({}, event, payload);
}

Result<void, std::string> App::emit_to(const EmitTarget& target, std::string_view event, const json& payload) {
  if (quitting_) return fail(std::string("the application is shutting down"));
  // The job copies target, event and payload, so the caller's values may go at once; success means
  // queued, even if no page listens.
  auto job = [this, target, ev = std::string(event), payload] {
    for (auto& w : windows_) {
      if (target.kind != EmitTarget::Kind::Any && w->label_ != target.label) continue;
      deliver_event(*w, ev, payload, target);
    }
  };
  if (on_main_thread()) job();
  else post(std::move(job));
  return {};
}

// A channel argument: the reference's shape and an application are checked, then App::channel_arg
// builds the channel.
Arg<std::shared_ptr<Channel>> channel(std::string name, std::string page_type) {
  Arg<std::shared_ptr<Channel>> a{{std::move(name), ArgKind::Channel, true, {}, std::move(page_type)}, nullptr};
  // The reference is checked before the application is asked, so a bad one never reaches it.
  a.read = [key = a.decl.name](const Invocation& inv, const json& v) -> Result<std::shared_ptr<Channel>, std::string> {
    if (!parse_channel_ref(v)) return fail(invalid_args_text(key, inv.command, "expected a channel"));
    if (!inv.app) return fail(invalid_args_text(key, inv.command, "no application to send on"));
    return inv.app->channel_arg(inv, key);
  };
  return a;
}

Result<std::shared_ptr<Channel>, std::string> App::channel_arg(const Invocation& inv, std::string_view key) {
  auto raw = arg<json>(inv, key);
  if (!raw) return fail(raw.error());
  auto id = parse_channel_ref(*raw);
  if (!id) return fail(invalid_args_text(key, inv.command, "expected a channel"));
  std::string label = inv.window_label;
  uint32_t cid = *id;
  // Each send becomes __PW_IPC__.channel(cid, index, message): id 3, index 0 and {"a":1} give
  // channel(3, 0, {"a":1}); a null message sends undefined with true as the fourth argument.
  return std::make_shared<Channel>(cid, [this, label, cid](uint64_t index, const json* message) {
    std::string script = "window.__PW_IPC__ && window.__PW_IPC__.channel(" + std::to_string(cid) + ", " +
                         std::to_string(index) + ", " + (message ? to_js(*message) : "undefined") +
                         (message ? ")" : ", true)");
    // The window is looked up by label at send time, so messages to a closed window are dropped.
    auto job = [this, label, script] {
      if (Window* w = window(label))
        webkit_web_view_evaluate_javascript(w->view_, script.c_str(), gssize(script.size()), nullptr, nullptr,
                                            nullptr, nullptr, nullptr);
    };
    if (on_main_thread()) job();
    else post(std::move(job));
  });
}

void App::run_command(const Command& cmd, Invocation inv) {
  // A copy of the responder is kept so a command that answered for itself is not answered again;
  // otherwise its result resolves the call and its error rejects it.
  auto body = [cmd](Invocation inv) {
    Responder responder = inv.responder;
    auto r = run_guarded(cmd, inv);
    if (responder.answered()) return;
    if (r) responder.resolve(std::move(*r));
    else responder.reject(r.error());
  };
  // MainThread commands run inline on the dispatching thread; Async and Pool commands run on the
  // two pools.
  switch (cmd.mode) {
    case Mode::MainThread:
      body(std::move(inv));
      break;
    case Mode::Async:
      async_->submit([body, inv = std::move(inv)]() mutable { body(std::move(inv)); });
      break;
    case Mode::Pool:
      blocking_->submit([body, inv = std::move(inv)]() mutable { body(std::move(inv)); });
      break;
  }
}

void App::dispatch(Invocation inv) {
  inv.app = this;
  // Permission is checked first, so a refused command never reaches any handler.
  if (!command_allowed(inv.command, inv.window_label, Origin::Local)) {
    inv.responder.reject(refusal_text(inv.command, inv.window_label));
    return;
  }
  constexpr std::string_view prefix = "plugin:";
  // "plugin:window|set_size" splits into add-on "window" and command "set_size"; with no bar the
  // command is empty. Every add-on with a matching name is searched in order.
  if (inv.command.rfind(prefix, 0) == 0) {
    std::string rest = inv.command.substr(prefix.size());
    auto bar = rest.find('|');
    std::string name = rest.substr(0, bar), cmd = bar == std::string::npos ? "" : rest.substr(bar + 1);
    for (const auto& a : addons_) {
      if (a.name != name) continue;
      auto it = a.commands.find(cmd);
      if (it != a.commands.end()) {
        run_command(it->second, std::move(inv));
        return;
      }
    }
    inv.responder.reject(not_found_text(inv.command));
    return;
  }
  if (auto it = commands_.find(inv.command); it != commands_.end()) {
    run_command(it->second, std::move(inv));
    return;
  }
  // The responder and name are saved first because the handler may move from inv; a false return
  // means it did not take the command.
  if (invoke_handler_) {
    Responder r = inv.responder;
    std::string name = inv.command;
    if (invoke_handler_(inv)) return;
    r.reject(not_found_text(name));
    return;
  }
  inv.responder.reject(not_found_text(inv.command));
}

fs::path App::data_dir() {
  if (auto d = pw::data_dir()) return *d;
  return {};
}

fs::path App::executable_dir() {
  std::error_code ec;
  // The executable's folder comes from /proc/self/exe, falling back to the current folder when the
  // link cannot be read.
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::current_path() : exe.parent_path();
}

fs::path App::resource_dir() { return executable_dir() / "resources"; }

void App::run(RunEventHandler handler) {
  run_handler_ = std::move(handler);
  // Start-up windows are made in config order; any failure, like a failing setup hook, ends the
  // process with status 1.
  for (const auto& w : config_.windows) {
    if (!w.create_at_start) continue;
    auto r = create_window(w);
    if (!r) {
      log_line("start-up failed: " + r.error());
      std::exit(1);
    }
  }
  if (setup_) {
    auto r = setup_(*this);
    if (!r) {
      log_line("start-up failed: " + r.error());
      std::exit(1);
    }
  }
  RunEvent ready{RunEvent::Kind::Ready, {}};
  fire(ready);
  // gtk_main returns after gtk_main_quit from exit; then Exit fires with the stored code, output
  // is flushed, and _Exit ends the process without running static destructors.
  gtk_main();
  RunEvent done{RunEvent::Kind::Exit, {}, exit_code_};
  fire(done);
  std::fflush(nullptr);
  std::_Exit(exit_code_);
}

// ---- the framework's own add-ons ----

namespace {

Addon event_addon() {
  Addon a;
  a.name = "event";
  // The returned handler id is what the page later passes to unlisten as eventId.
  a.commands["listen"] = {Mode::MainThread, [](Invocation& inv) -> Result<json, std::string> {
    auto event = arg<std::string>(inv, "event");
    if (!event) return fail(event.error());
    auto handler = arg<int>(inv, "handler");
    if (!handler) return fail(handler.error());
    Window* w = inv.app->window(inv.window_label);
    if (!w) return fail(std::string("window not found"));
    AppAccess::add_listener(*w, *handler, *event);
    return json(*handler);
  }};
  a.commands["unlisten"] = {Mode::MainThread, [](Invocation& inv) -> Result<json, std::string> {
    auto id = arg<int>(inv, "eventId");
    if (!id) return fail(id.error());
    // Unlistening in a window that no longer exists still succeeds.
    if (Window* w = inv.app->window(inv.window_label)) AppAccess::remove_listener(*w, *id);
    return json(nullptr);
  }};
  a.commands["emit"] = {Mode::MainThread, [](Invocation& inv) -> Result<json, std::string> {
    auto event = arg<std::string>(inv, "event");
    if (!event) return fail(event.error());
    // A missing payload is sent as null to every window listening for the event.
    json payload = inv.args.value("payload", json(nullptr));
    auto r = inv.app->emit(*event, payload);
    if (!r) return fail(r.error());
    return json(nullptr);
  }};
  return a;
}

Addon app_addon() {
  Addon a;
  a.name = "app";
  // Wraps a function of the App as a main-thread command that cannot fail.
  auto fixed = [](std::function<json(App&)> f) {
    return Command{Mode::MainThread, [f](Invocation& inv) -> Result<json, std::string> { return f(*inv.app); }};
  };
  a.commands["version"] = fixed([](App& app) { return json(app.config().version); });
  a.commands["name"] = fixed([](App& app) { return json(app.config().product_name); });
  a.commands["identifier"] = fixed([](App& app) { return json(app.config().identifier); });
  a.commands["framework_version"] = fixed([](App&) { return json("1.0.0"); });
  return a;
}

}  // namespace

// ---- AppBuilder ----

AppBuilder::AppBuilder() : states_(std::make_shared<StateRegistry>()) {}

AppBuilder& AppBuilder::plugin(Addon addon) {
  addons_.push_back(std::move(addon));
  return *this;
}
AppBuilder& AppBuilder::setup(std::function<Result<void, std::string>(App&)> hook) {
  setup_ = std::move(hook);
  return *this;
}
// A later command of the same name replaces the earlier one.
AppBuilder& AppBuilder::command(std::string name, Mode mode, CommandFn fn, std::string job_failure,
                                FailureAnswer on_failure) {
  commands_[std::move(name)] = Command{mode, std::move(fn), std::move(job_failure), std::move(on_failure)};
  return *this;
}
AppBuilder& AppBuilder::invoke_handler(std::function<bool(Invocation&)> handler) {
  invoke_handler_ = std::move(handler);
  return *this;
}
AppBuilder& AppBuilder::automation(bool on) {
  automation_ = on;
  return *this;
}
AppBuilder& AppBuilder::assets(AssetTable table) {
  assets_ = table;
  return *this;
}

Result<std::unique_ptr<App>, std::string> AppBuilder::build(AppConfig config) {
  g_set_prgname(config.package_name.c_str());
  g_set_application_name(config.product_name.c_str());
  // GTK must initialise before anything else here; without a display the build fails.
  if (!gtk_init_check(nullptr, nullptr)) return fail(std::string("cannot open the display"));
  appearance::start();

  std::unique_ptr<App> app(new App());
  app->main_thread_ = std::this_thread::get_id();
  app->config_ = std::move(config);
  app->assets_ = assets_ ? *assets_ : embedded_assets();
  app->states_ = states_;
  app->commands_ = commands_;
  app->invoke_handler_ = invoke_handler_;
  app->setup_ = setup_;
  app->automation_ = automation_;
  // hardware_concurrency may be 0, so pools have at least 2 and 8 threads: 4 cores give 4 and 8,
  // 16 cores give 16 and 32.
  unsigned hw = std::max(2u, std::thread::hardware_concurrency());
  app->async_ = std::make_unique<ThreadPool>(hw);
  app->blocking_ = std::make_unique<ThreadPool>(std::max(8u, hw * 2));

  auto vars = scope_variables(app->config_.identifier);
  app->asset_scope_.add_patterns(app->config_.asset_scope, vars);
  app->fs_scope_.add_patterns(app->config_.fs_scope, vars);

  // The framework's core add-ons come first, then the program's in order.
  app->addons_.push_back(event_addon());
  app->addons_.push_back(app_addon());
  for (auto& a : addons_) app->addons_.push_back(std::move(a));

  // The web view keeps its data in the application's data folder and its
  // cache in the application's cache folder, not in folders of its own named
  // after the program.
  WebKitWebsiteDataManager* web_data = nullptr;
  // Without a data folder the web view's storage is ephemeral and lost on exit.
  if (auto data = pw::data_dir()) {
    const std::string stored = (*data / "webkit").string(), cached = (pw::cache_dir() / "webkit").string();
    web_data = webkit_website_data_manager_new("base-data-directory", stored.c_str(), "base-cache-directory",
                                               cached.c_str(), nullptr);
  } else {
    web_data = webkit_website_data_manager_new_ephemeral();
  }
  WebKitWebContext* ctx = webkit_web_context_new_with_website_data_manager(web_data);
  g_object_unref(web_data);
  app->web_context_ = ctx;
  WebKitSecurityManager* sec = webkit_web_context_get_security_manager(ctx);
  // Both schemes count as secure and CORS-enabled, so pages served from them can use
  // secure-context features and cross-scheme fetches.
  for (const char* scheme : {kAppScheme, kAssetScheme}) {
    webkit_security_manager_register_uri_scheme_as_secure(sec, scheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(sec, scheme);
  }
  // The handlers receive the raw App pointer with no destroy notify.
  webkit_web_context_register_uri_scheme(ctx, kAppScheme, AppAccess::app_scheme, app.get(), nullptr);
  webkit_web_context_register_uri_scheme(ctx, kAssetScheme, AppAccess::asset_scheme, app.get(), nullptr);
  if (automation_) {
    webkit_web_context_set_automation_allowed(ctx, TRUE);
    g_signal_connect(ctx, "automation-started", G_CALLBACK(AppAccess::on_automation_started), app.get());
  }

  // Add-ons start in order, core ones first; the first failure ends the build and its error names
  // the add-on.
  for (auto& a : app->addons_) {
    if (!a.init) continue;
    auto r = a.init(*app);
    if (!r) return fail("add-on " + a.name + " failed to start: " + r.error());
  }
  return app;
}

}  // namespace pw::fw

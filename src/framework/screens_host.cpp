// The screen suite's WebKitGTK host: one window of our framework showing the
// embedded page under the application scheme, as users get it, for
// WebKitWebDriver to drive. The page's native side is the suite's fake
// bridge, so the host answers no commands. The runner talks to it in JSON
// lines: on standard input it sets the scripts run before each page's own
// ("scripts"), forgets every page's stored data and colour scheme ("reset"),
// sets the colour scheme ("colorScheme": "dark", "light" or null) and answers
// routed fetches ("reply"); on standard output the
// host acknowledges, hands over routed fetches ("route") and reports every
// resource load ("load"). End of input ends the host.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "framework/app.h"
#include "framework/config.h"
#include "framework/native.h"

using nlohmann::json;

namespace {

pw::fw::App* app = nullptr;
WebKitWebView* view = nullptr;
// Routed fetches waiting for the runner's answer: the page's name for each. The message is answered
// before its handler returns, and the fetch's answer reaches the page later by a function call: no
// JavaScript context is kept past the handler (one kept outlives WebKit's own, and two engines on
// the main thread crash the process).
std::map<long, std::string> pending_routes;
long next_route = 0;

void say(const json& line) {
  std::string text = line.dump(-1, ' ', false, json::error_handler_t::replace);
  std::fprintf(stdout, "%s\n", text.c_str());
  std::fflush(stdout);
}

void set_scripts(const json& scripts) {
  WebKitUserContentManager* ucm = webkit_web_view_get_user_content_manager(view);
  webkit_user_content_manager_remove_all_scripts(ucm);
  for (const auto& s : scripts) {
    if (!s.is_string()) continue;
    WebKitUserScript* script =
        webkit_user_script_new(s.get<std::string>().c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(ucm, script);
    webkit_user_script_unref(script);
  }
}

// A routed fetch's answer: {status, contentType, body} or {abort: true}.
void answer_route(long id, const json& answer) {
  auto it = pending_routes.find(id);
  if (it == pending_routes.end()) return;
  std::string call = std::move(it->second);
  pending_routes.erase(it);
  std::string text = answer.dump(-1, ' ', false, json::error_handler_t::replace);
  GVariantBuilder args;
  g_variant_builder_init(&args, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&args, "{sv}", "call", g_variant_new_string(call.c_str()));
  g_variant_builder_add(&args, "{sv}", "answer", g_variant_new_string(text.c_str()));
  static constexpr char deliver[] = "window.__PW_ROUTED__ && window.__PW_ROUTED__(call, answer);";
  webkit_web_view_call_async_javascript_function(view, deliver, -1, g_variant_builder_end(&args), nullptr, nullptr,
                                                 nullptr, nullptr, nullptr);
}

void handle_line(const std::string& text) {
  json line = json::parse(text, nullptr, false);
  if (!line.is_object()) return;
  if (line.contains("scripts")) {
    set_scripts(line["scripts"]);
    say({{"done", line.value("seq", 0)}});
  } else if (line.contains("colorScheme")) {
    // WebKitGTK's prefers-color-scheme follows GTK's dark-theme preference.
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme",
                 gboolean(line["colorScheme"] == "dark"), nullptr);
    say({{"done", line.value("seq", 0)}});
  } else if (line.contains("reset")) {
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", FALSE, nullptr);
    WebKitWebsiteDataManager* data = webkit_web_view_get_website_data_manager(view);
    auto* seq = new int(line.value("seq", 0));
    webkit_website_data_manager_clear(
        data, WEBKIT_WEBSITE_DATA_ALL, 0, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer p) {
          std::unique_ptr<int> seq(static_cast<int*>(p));
          webkit_website_data_manager_clear_finish(WEBKIT_WEBSITE_DATA_MANAGER(source), result, nullptr);
          say({{"done", *seq}});
        },
        seq);
  } else if (line.contains("reply")) {
    answer_route(line["reply"].get<long>(), line.value("answer", json::object()));
  }
}

gboolean on_route(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer) {
  char* text = jsc_value_to_json(value, 0);
  json msg = json::parse(text ? text : "null", nullptr, false);
  g_free(text);
  JSCValue* none = jsc_value_new_null(jsc_value_get_context(value));
  webkit_script_message_reply_return_value(reply, none);
  g_object_unref(none);
  if (!msg.is_object() || !msg.contains("call") || !msg["call"].is_string()) return TRUE;
  long id = ++next_route;
  pending_routes[id] = msg["call"].get<std::string>();
  say({{"route", id}, {"request", msg}});
  return TRUE;
}

void on_load_started(WebKitWebView*, WebKitWebResource* resource, WebKitURIRequest*, gpointer) {
  if (const char* uri = webkit_web_resource_get_uri(resource)) say({{"load", uri}});
}

}  // namespace

int main() {
  pw::fw::AppConfig config = pw::fw::make_app_config();
  pw::fw::WindowConfig window = *config.window("main");
  // A static page until the driver navigates; no minimum, so the suite can
  // narrow the window to a pop-up's size.
  window.page = "splash.html";
  window.width = 1440;
  window.height = 900;
  window.min_size.reset();
  window.visible = true;
  window.center = false;
  config.windows = {window};

  pw::fw::AppBuilder builder;
  builder.automation(true);
  builder.setup([](pw::fw::App& a) -> pw::Result<void, std::string> {
    app = &a;
    view = pw::fw::NativeWindow::view(*a.window("main"));
    // No test reaches a real host, as in the Chromium run: every load but the
    // loopback's goes to a proxy port where nothing listens, so no name is
    // ever looked up.
    const char* loopback[] = {"localhost", "127.0.0.1", "::1", nullptr};
    WebKitNetworkProxySettings* proxy = webkit_network_proxy_settings_new("http://127.0.0.1:9", loopback);
    webkit_website_data_manager_set_network_proxy_settings(webkit_web_view_get_website_data_manager(view),
                                                           WEBKIT_NETWORK_PROXY_MODE_CUSTOM, proxy);
    webkit_network_proxy_settings_free(proxy);
    WebKitUserContentManager* ucm = webkit_web_view_get_user_content_manager(view);
    webkit_user_content_manager_register_script_message_handler_with_reply(ucm, "pwtest", nullptr);
    g_signal_connect(ucm, "script-message-with-reply-received::pwtest", G_CALLBACK(on_route), nullptr);
    g_signal_connect(view, "resource-load-started", G_CALLBACK(on_load_started), nullptr);
    std::thread([] {
      std::string text;
      while (std::getline(std::cin, text)) app->post([text] { handle_line(text); });
      app->exit(0);
    }).detach();
    return {};
  });
  auto built = builder.build(std::move(config));
  if (!built) {
    std::fprintf(stderr, "screens host: %s\n", built.error().c_str());
    return 1;
  }
  (*built)->run();
}

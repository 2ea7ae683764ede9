/*
 * Builds the application's fixed configuration: a main and a splash window, a release and a
 * development content-security policy, the asset and file-system scopes, and the updater settings.
 * make_app_config fills an AppConfig from literals. build_config_on_own_thread runs it on a
 * separate thread with a larger stack and returns the result or an error text.
 */
#include "framework/config.h"

#include <pthread.h>

#include <cstring>
#include <exception>

namespace pw::fw {

// Linear search by label: the first window with that label wins, and nullptr means no window
// matches.
const WindowConfig* AppConfig::window(std::string_view label) const {
  for (const auto& w : windows)
    if (w.label == label) return &w;
  return nullptr;
}

#ifndef PW_UPDATER_ENDPOINT
// Both updater settings can be defined when compiling; otherwise these defaults apply.
#define PW_UPDATER_ENDPOINT "https://updates.plexiwander.app/api/updater/{{target}}/{{arch}}/{{current_version}}"
#endif
#ifndef PW_UPDATER_PUBKEY
#define PW_UPDATER_PUBKEY ""
#endif

AppConfig make_app_config() {
  AppConfig c;

  WindowConfig main;
  main.label = "main";
  main.page = "index.html";
  main.title = "Plexiwander";
  main.width = 1440;
  main.height = 720;
  main.min_size = std::pair{1180, 620};
  // The main window starts hidden, while the splash window below starts visible, undecorated and
  // always on top.
  main.visible = false;
  main.overlay_title_bar = true;
  c.windows.push_back(main);

  WindowConfig splash;
  splash.label = "splash";
  splash.page = "splash.html";
  splash.width = 380;
  splash.height = 260;
  splash.visible = true;
  splash.decorations = false;
  splash.resizable = splash.maximizable = splash.minimizable = splash.closable = false;
  splash.always_on_top = true;
  splash.skip_taskbar = true;
  c.windows.push_back(splash);

  // Each custom scheme appears in two spellings, its own scheme and an http localhost host. Both
  // spellings go into every directive that names the scheme.
  const std::string ipc = "ipc:", ipc_http = "http://ipc.localhost";
  const std::string asset = "asset:", asset_http = "http://asset.localhost";
  const std::vector<std::string> site = {"https://plexiwander.app", "https://www.plexiwander.app",
                                         "https://*.ingest.sentry.io", "https://*.ingest.us.sentry.io"};
  std::vector<std::string> connect = {"'self'", "blob:", "data:", ipc, ipc_http};
  connect.insert(connect.end(), site.begin(), site.end());

  c.csp = {
      {"base-uri", {"'none'"}},
      {"default-src", {"'self'"}},
      {"connect-src", connect},
      {"font-src", {"'self'", "data:"}},
      {"form-action", {"'self'"}},
      {"frame-src", {"'self'"}},
      {"img-src", {"'self'", asset, asset_http, "blob:", "data:"}},
      {"media-src", {"'self'", asset, asset_http, "blob:", "data:", "http://127.0.0.1:*"}},
      {"object-src", {"'none'"}},
      {"script-src", {"'self'", "'wasm-unsafe-eval'"}},
      {"style-src", {"'self'", "'unsafe-inline'"}},
      {"worker-src", {"'self'", "blob:"}},
  };

  // The development policy copies the release connect sources and adds the local dev-server
  // origins. Unlike the release policy, it sets no base-uri, form-action or object-src.
  std::vector<std::string> dev_connect = connect;
  for (const char* s : {"http://localhost:1420", "ws://localhost:1420", "http://localhost:3000"})
    dev_connect.push_back(s);
  c.dev_csp = {
      {"default-src", {"'self'", "http://localhost:1420"}},
      {"connect-src", dev_connect},
      {"font-src", {"'self'", "data:"}},
      {"frame-src", {"'self'"}},
      {"img-src", {"'self'", asset, asset_http, "blob:", "data:"}},
      {"media-src", {"'self'", asset, asset_http, "blob:", "data:", "http://127.0.0.1:*"}},
      {"script-src", {"'self'", "'wasm-unsafe-eval'", "http://localhost:1420"}},
      {"style-src", {"'self'", "'unsafe-inline'"}},
      {"worker-src", {"'self'", "blob:"}},
  };

  c.asset_scope = {"$AUDIO/**", "$DESKTOP/**", "$DOCUMENT/**", "$DOWNLOAD/**",
                   "$PICTURE/**", "$VIDEO/**", "$TEMP/**"};
  // fs_scope is copied from asset_scope before the app-data patterns are appended, so it contains
  // every asset pattern.
  c.fs_scope = c.asset_scope;
  for (const char* s : {"$APPDATA/**", "$APPLOCALDATA/**", "$APPCONFIG/**"}) c.fs_scope.push_back(s);

  c.updater_endpoint = PW_UPDATER_ENDPOINT;
  c.updater_pubkey = PW_UPDATER_PUBKEY;
  return c;
}

namespace {
struct ConfigJob {
  AppConfig config;
  bool failed = false;
};

// Catches exceptions so none leaves the thread's start routine. The failure is only recorded in
// the job, for the joining thread to read.
void* config_thread(void* arg) {
  auto* job = static_cast<ConfigJob*>(arg);
  try {
    job->config = make_app_config();
  } catch (const std::exception&) {
    job->failed = true;
  }
  return nullptr;
}
}  // namespace

Result<AppConfig, std::string> build_config_on_own_thread() {
  ConfigJob job;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  // 8u << 20 is 8,388,608 bytes, i.e. 8 MiB.
  pthread_attr_setstacksize(&attr, 8u << 20);
  pthread_t thread;
  int rc = pthread_create(&thread, &attr, config_thread, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) return fail(std::string("no thread with an 8 MiB stack was available: ") + std::strerror(rc));
  // job lives on this stack, so the join must come before job is read or destroyed; after the
  // join, the worker's writes are visible here.
  pthread_join(thread, nullptr);
  if (job.failed) return fail(std::string("the generated configuration context failed during creation"));
  return std::move(job.config);
}

}  // namespace pw::fw

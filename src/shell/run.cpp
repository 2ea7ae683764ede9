#include "shell/run.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "commands/files/preview_server.h"
#include "commands/files/webview_write.h"
#include "converters/ffmpeg/ffmpeg.h"
#include "converters/runner/runner.h"
#include "core/workfiles.h"
#include "framework/addons/autostart.h"
#include "framework/addons/deep_link.h"
#include "framework/addons/dialog.h"
#include "framework/addons/fs.h"
#include "framework/addons/global_shortcut.h"
#include "framework/addons/path.h"
#include "framework/addons/process.h"
#include "framework/addons/shell.h"
#include "framework/addons/single_instance.h"
#include "framework/addons/store.h"
#include "framework/addons/window.h"
#include "framework/app.h"
#include "framework/config.h"
#include "shell/commands_quickdrop.h"
#include "shell/commands_screenshot.h"
#include "shell/dispatcher.h"
#include "commands/opened_files.h"
#include "shell/shell.h"
#include "telemetry/telemetry.h"
#include "update/commands.h"

namespace pw::shell {

namespace {

constexpr const char* kUsage =
    "Usage: plexiwander [FILE...] [plexiwander:LINK]\n"
    "\n"
    "Converts images, audio, video, documents, PDFs and archives in a window:\n"
    "drop or pick files, choose an output format, and get the converted files\n"
    "beside the originals. Files named here open in the window, ready to\n"
    "convert; when Plexiwander is running already, they go to its window.\n"
    "\n"
    "  -h, --help   show this help and exit\n"
    "  --version    show the version and exit\n"
    "\n"
    "More in plexiwander(1).\n";

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "[plexiwander] start-up failed: %s\n", what.c_str());
  std::fflush(nullptr);
  std::exit(1);
}

void parse_test_flags(int argc, char** argv, bool& automation) {
#ifdef PW_TEST_HOOKS
  auto& hooks = test_hooks();
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--automation") automation = true;
    if (a == "--hold-splash") hooks.hold_splash = true;
    if (a == "--ignore-ready") hooks.ignore_ready = true;
    if (a.rfind("--test-crash=", 0) == 0) hooks.crash = a.substr(13);
  }
#else
  (void)argc;
  (void)argv;
  (void)automation;
#endif
}

// Test builds: a crash at a chosen moment.
void crash_now(const std::string& kind) {
  if (kind == "exception") {
    std::thread([] { throw std::runtime_error("test crash"); }).detach();
    return;
  }
  std::raise(SIGSEGV);
}

// Test builds: PW_TEST_UPDATE_HOST (set, even empty) replaces the feed host,
// so no test reaches the real one.
void use_test_update_host(fw::App& app) {
#ifdef PW_TEST_HOOKS
  const char* host = std::getenv("PW_TEST_UPDATE_HOST");
  if (!host) return;
  auto settings = std::make_shared<UpdaterSettings>();
  settings->config = update::default_config(app.executable_dir());
  settings->config.endpoint_base = host;
  app.states().manage(settings);
#else
  (void)app;
#endif
}

}  // namespace

void run(int argc, char** argv) {
  // Answered before anything starts: no display, no second instance.
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--version") == 0) {
      std::printf("plexiwander %s\n", PW_APP_VERSION);
      std::exit(0);
    }
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      std::fputs(kUsage, stdout);
      std::exit(0);
    }
  }
  bool automation = false;
  parse_test_flags(argc, argv, automation);

  // The crash-report client first; it stays silent until allowed.
  auto telemetry_client = telemetry::init();
  if (test_hooks().crash == "before-setup") crash_now("signal");

  // What a run that died left behind (staged outputs beside the user's
  // files, work folders), off the main thread: it may be gigabytes.
  std::thread([] { work::sweep_orphans(); }).detach();

  // The builder.
  fw::AppBuilder builder;
  builder.automation(automation);

  // The add-ons, in order.
  builder.plugin(fw::single_instance_addon(on_second_launch));
  // Self-update needs no add-on of its own: src/update does the feed, the
  // signature and the install, reached through check_for_update and
  // install_update.
  builder.plugin(fw::process_addon());
  builder.plugin(fw::autostart_addon(login_program));
  // One handler for every shortcut: the screenshot module's capture keys.
  builder.plugin(screenshot_shortcut_addon());
  builder.plugin(fw::dialog_addon());
  builder.plugin(fw::fs_addon());
  builder.plugin(fw::path_addon());
  builder.plugin(fw::shell_addon());
  builder.plugin(fw::store::store_addon());
  builder.plugin(fw::deep_link_addon());
  builder.plugin(fw::window_addon());

  // The state objects, in order.
  builder.manage(std::make_shared<PendingUpdate>());
  builder.manage(std::make_shared<commands::opened_files::OpenedFiles>());
  builder.manage(std::make_shared<commands::opened_files::OpenedHomes>());
  builder.manage(std::make_shared<WebviewWriteState>());
  builder.manage(std::make_shared<ActiveConversions>());
  auto previews = std::make_shared<PreviewServerState>();
  builder.manage(previews);
  builder.manage<MediaPreviewRegistry>(previews);
  builder.manage(std::make_shared<quickdrop::QuickDrop>());
  manage_screenshot_states(builder);

  // The setup hook, then the dispatcher.
  builder.setup([](fw::App& app) -> Result<void, std::string> {
    auto r = setup_app(app);
    if (r && !test_hooks().crash.empty() && test_hooks().crash != "before-setup") {
      std::string kind = test_hooks().crash;
      app.after(200, [kind] { crash_now(kind); });
    }
    return r;
  });
  register_commands(builder);
  add_test_commands(builder);

  // The configuration, built on a thread of its own.
  auto config = fw::build_config_on_own_thread();
  if (!config) die(config.error());

  // Build.
  auto app = builder.build(std::move(*config));
  if (!app) die(app.error());
  use_test_update_host(**app);

  // The event loop. A launch that carried links or files acts on them
  // once the windows exist, as a later launch would.
  std::vector<std::string> own_urls = fw::launch_urls(std::vector<std::string>(argv + 1, argv + argc),
                                                      (*app)->config().url_schemes);
  (*app)->run([telemetry_client, own_urls](fw::App& a, fw::RunEvent& ev) {
    if (ev.kind == fw::RunEvent::Kind::Ready && !own_urls.empty()) handle_opened_urls(a, own_urls);
    on_run_event(a, ev);
  });
}

}  // namespace pw::shell

// Plexiwander's entry: builds the application from the built-in
// configuration, shows "splash" and then "main".
#include <cstdio>
#include <cstring>
#include <sstream>
#include <thread>

#include "framework/app.h"
#include "framework/config.h"

using nlohmann::json;
using pw::Result;
using pw::fw::Invocation;
using pw::fw::Mode;

namespace {

// Test builds can keep the splash up until the suite has looked at it.
bool g_hold_splash = false;
bool g_ready_reported = false;

void show_main(pw::fw::App& app) {
  if (auto* splash = app.window("splash")) splash->close();
  if (auto* main = app.window("main")) main->show();
}

#ifdef PW_TEST_HOOKS
// Commands the end-to-end suite drives; never in a packaged build.
void add_test_commands(pw::fw::AppBuilder& b) {
  b.command("echo", Mode::MainThread, [](Invocation& inv) -> Result<json, std::string> {
    auto value = pw::fw::arg<json>(inv, "value");
    if (!value) return pw::fail(value.error());
    return json{{"value", *value}, {"window", inv.window_label}};
  });
  b.command("test_release_splash", Mode::MainThread, [](Invocation& inv) -> Result<json, std::string> {
    g_hold_splash = false;
    if (g_ready_reported) show_main(*inv.app);
    return json{{"ready", g_ready_reported}};
  });
  b.command("test_pool", Mode::Pool, [](Invocation& inv) -> Result<json, std::string> {
    bool on_main = inv.app->on_main_thread();
    std::ostringstream id;
    id << std::this_thread::get_id();
    return json{{"onMainThread", on_main}, {"thread", id.str()}};
  });
  b.command("test_emit", Mode::Async, [](Invocation& inv) -> Result<json, std::string> {
    auto event = pw::fw::arg<std::string>(inv, "event");
    if (!event) return pw::fail(event.error());
    auto r = inv.app->emit(*event, inv.args.value("payload", json(nullptr)));
    if (!r) return pw::fail(r.error());
    return json(nullptr);
  });
  // Sends `count` messages in reverse index order, then the end marker.
  b.command("test_channel", Mode::Pool, [](Invocation& inv) -> Result<json, std::string> {
    auto channel = inv.app->channel_arg(inv, "onEvent");
    if (!channel) return pw::fail(channel.error());
    auto count = pw::fw::arg<unsigned>(inv, "count");
    if (!count) return pw::fail(count.error());
    for (unsigned i = *count; i-- > 0;) (*channel)->send_at(i, json{{"n", i}});
    (*channel)->close();
    return json(nullptr);
  });
  // Bulk bytes for the benchmark: `mib` MiB back as a byte array.
  b.command("test_bytes", Mode::Pool, [](Invocation& inv) -> Result<json, std::string> {
    auto mib = pw::fw::arg<unsigned>(inv, "mib");
    if (!mib) return pw::fail(mib.error());
    std::vector<uint8_t> bytes(size_t(*mib) << 20, 0x5a);
    inv.responder.resolve_bytes(std::move(bytes));
    return json(nullptr);
  });
  b.command("test_body_size", Mode::MainThread, [](Invocation& inv) -> Result<json, std::string> {
    return json(inv.body ? inv.body->size() : 0);
  });
}
#endif

}  // namespace

int main(int argc, char** argv) {
  bool automation = false;
  for (int i = 1; i < argc; ++i) {
#ifdef PW_TEST_HOOKS
    if (std::strcmp(argv[i], "--automation") == 0) automation = true;
    if (std::strcmp(argv[i], "--hold-splash") == 0) g_hold_splash = true;
#endif
  }

  auto config = pw::fw::build_config_on_own_thread();
  if (!config) {
    std::fprintf(stderr, "%s\n", config.error().c_str());
    return 101;
  }

  pw::fw::AppBuilder builder;
  builder.automation(automation);
  builder.command("startup_ready", Mode::MainThread, [](Invocation& inv) -> Result<json, std::string> {
    g_ready_reported = true;
    if (!g_hold_splash) show_main(*inv.app);
    return json(nullptr);
  });
#ifdef PW_TEST_HOOKS
  add_test_commands(builder);
#endif
  builder.setup([](pw::fw::App& app) -> Result<void, std::string> {
    // The page should report ready; after 8 s the main window shows anyway.
    app.after(8000, [&app] {
      if (g_hold_splash) return;
      if (auto* main = app.window("main"); main && !main->visible()) show_main(app);
    });
    return {};
  });

  auto app = builder.build(std::move(*config));
  if (!app) {
    std::fprintf(stderr, "start-up failed: %s\n", app.error().c_str());
    return 1;
  }
  (*app)->run();
}

// The application framework over GTK 3 and WebKitGTK: a builder with add-ons
// registered in order, state objects by type, windows by label built from the
// configuration, commands, events and channels, the application and asset
// schemes. Every GTK and WebKit call runs on the main thread; other threads
// post to it.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/app.h"
#include "core/result.h"
#include "framework/assets.h"
#include "framework/config.h"
#include "framework/ipc.h"
#include "framework/scope.h"

typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitWebView WebKitWebView;

namespace pw::fw {

// An add-on answers "plugin:NAME|cmd" commands and may set itself up when
// the application is built (in registration order).
struct Addon {
  std::string name;
  std::map<std::string, Command> commands;
  std::function<Result<void, std::string>(App&)> init;
};

struct RunEvent {
  enum class Kind { Ready, WindowCloseRequested, WindowDestroyed, ExitRequested, Exit };
  Kind kind = Kind::Ready;
  std::string label;       // the window, for window events
  int code = 0;            // exit code, for exit events
  bool prevented = false;  // set by the handler to keep a window open / the loop running
};

using RunEventHandler = std::function<void(App&, RunEvent&)>;

// Targets of emitted events, as the page's listeners name them.
struct EmitTarget {
  enum class Kind { Any, Window, Webview };
  Kind kind = Kind::Any;
  std::string label;
};

class Window {
 public:
  const std::string& label() const { return label_; }
  void show();
  void hide();
  void close();
  void center();
  void set_size(int width, int height);
  bool visible() const;
  // Loads the configured page unless it is loading or loaded already.
  void load_page();
  // Runs `fn` once on the main loop after the web view next draws (for a
  // window just shown: once its page is on the screen).
  void after_next_draw(std::function<void()> fn);

 private:
  friend class App;
  friend struct AppAccess;
  friend struct NativeWindow;  // framework/native.h: the platform layer's way to GTK
  std::string label_;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  void* content_manager_ = nullptr;
  bool closable_ = true;
  std::string page_uri_;
  bool page_requested_ = false;
  // Event names with the number of page listeners; reset when a page loads.
  std::map<std::string, int> listeners_;
  std::map<int, std::string> listener_ids_;
  App* app_ = nullptr;
  bool drag_active_ = false;
  std::vector<std::string> drag_paths_;
  nlohmann::json drag_pos_;
};

class App : public AppContext {
 public:
  ~App() override;

  // Creates the configured windows, calls the setup hook, runs the GTK loop
  // and ends the process with the exit code. Never returns.
  [[noreturn]] void run(RunEventHandler handler = {});

  const AppConfig& config() const { return config_; }

  // Windows (main thread only).
  Window* window(std::string_view label);
  Result<Window*, std::string> create_window(const WindowConfig& cfg);

  // Events, from any thread.
  Result<void, std::string> emit(std::string_view event, const nlohmann::json& payload) override;
  Result<void, std::string> emit_to(const EmitTarget& target, std::string_view event, const nlohmann::json& payload);

  // The channel passed as `key` of the call's arguments; it sends to the
  // calling window.
  Result<std::shared_ptr<Channel>, std::string> channel_arg(const Invocation& inv, std::string_view key);

  // Runs `fn` on the main thread later (from any thread).
  void post(std::function<void()> fn);
  bool on_main_thread() const;
  // Runs `fn` on the main thread once, `ms` milliseconds from now.
  void after(unsigned ms, std::function<void()> fn);

  // Ends the event loop (after the exit-requested event) with `code`.
  void exit(int code);

  ThreadPool& blocking_pool() { return *blocking_; }

  // AppContext.
  StateRegistry& states() override { return *states_; }
  std::filesystem::path data_dir() override;
  std::filesystem::path executable_dir() override;
  std::filesystem::path resource_dir() override;
  bool asset_scope_allows(const std::filesystem::path& path) override { return asset_scope_.allows(path); }
  void asset_scope_allow(const std::filesystem::path& path) override { asset_scope_.allow(path); }
  bool fs_scope_allows(const std::filesystem::path& path) override { return fs_scope_.allows(path); }
  void fs_scope_allow(const std::filesystem::path& path) override { fs_scope_.allow(path); }
  void fs_scope_deny(const std::filesystem::path& folder) { fs_scope_.deny(folder); }
  // Whether a file the framework admitted on its own sits directly in `dir`.
  bool fs_scope_holds_file_in(const std::filesystem::path& dir) const { return fs_scope_.holds_file_in(dir); }

  // Runs one call as if a page of window `label` had sent it (used by the
  // message handler; public for add-ons that forward calls).
  void dispatch(Invocation inv);

 private:
  friend class AppBuilder;
  friend struct AppAccess;
  App() = default;
  void run_command(const Command& cmd, Invocation inv);
  void deliver_event(Window& w, std::string_view event, const nlohmann::json& payload, const EmitTarget& target);
  void fire(RunEvent& ev);
  void on_window_destroyed(const std::string& label);

  AppConfig config_;
  AssetTable assets_;
  std::shared_ptr<StateRegistry> states_;
  std::vector<Addon> addons_;
  std::map<std::string, Command> commands_;
  std::function<bool(Invocation&)> invoke_handler_;
  std::function<Result<void, std::string>(App&)> setup_;
  RunEventHandler run_handler_;
  std::vector<std::unique_ptr<Window>> windows_;
  PathScope asset_scope_, fs_scope_;
  std::unique_ptr<ThreadPool> async_, blocking_;
  void* web_context_ = nullptr;
  // Calls from the pages that wait for their answer, by id: the window that asked and the page's own
  // name for the call. No JavaScript value or context outlives the message's handler: a call answered
  // there is answered in the message's reply, a later answer reaches the page by a function call with
  // plain arguments. A context kept for a later answer outlived WebKit's own (it drops it when idle),
  // and a second JavaScript engine on the main thread crashed the process when either went.
  // Only the main thread touches them.
  struct PendingCall {
    std::string window;
    std::string call;           // empty: the message named none, so a later answer goes nowhere
    bool in_handler = true;     // the message's handler is still running
    std::optional<Reply> early;  // answered while it was
  };
  std::map<uint64_t, PendingCall> pending_calls_;
  uint64_t last_call_id_ = 0;
  bool automation_ = false;
  bool quitting_ = false;
  int exit_code_ = 0;
  std::thread::id main_thread_;
};

class AppBuilder {
 public:
  AppBuilder();

  // Add-ons keep their registration order.
  AppBuilder& plugin(Addon addon);
  // One object per type; a second registration of a type is ignored.
  template <class T>
  AppBuilder& manage(std::shared_ptr<T> state) {
    states_->manage<T>(std::move(state));
    return *this;
  }
  AppBuilder& setup(std::function<Result<void, std::string>(App&)> hook);
  // An own command in the framework's table.
  AppBuilder& command(std::string name, Mode mode, CommandFn fn, std::string job_failure = "{}",
                      FailureAnswer on_failure = nullptr);
  // Called for own commands the table lacks; answers false when it does not
  // know the name ("Command {} not found" follows).
  AppBuilder& invoke_handler(std::function<bool(Invocation&)> handler);
  // Allows WebDriver to attach (test builds only).
  AppBuilder& automation(bool on);
  AppBuilder& assets(AssetTable table);

  // Initialises GTK, builds the shared web context, the scopes, the core
  // add-ons and runs every add-on's init in order.
  Result<std::unique_ptr<App>, std::string> build(AppConfig config);

 private:
  std::shared_ptr<StateRegistry> states_;
  std::vector<Addon> addons_;
  std::map<std::string, Command> commands_;
  std::function<bool(Invocation&)> invoke_handler_;
  std::function<Result<void, std::string>(App&)> setup_;
  bool automation_ = false;
  std::optional<AssetTable> assets_;
};

}  // namespace pw::fw

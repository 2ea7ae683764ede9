// One package-manager run with live "install-progress" events: two output
// readers, a download heartbeat, a stage table, and the failure condensed
// into one short text.
#pragma once

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "converters/wire.h"
#include "core/app.h"
#include "core/process.h"
#include "core/result.h"

namespace pw::download {

struct InstallProgress {
  std::string tool;   // the tool name, never the package name
  std::string stage;  // "installing" or "complete"
  double progress = 0;  // percent; -1 when unknown
  std::string message;
};
nlohmann::json to_json(const InstallProgress& p);
// Its shape on the page.
WireRecord install_progress_wire();

// Sends "install-progress"; a failure is written to standard error only.
void emit_install_progress(AppContext& app, const InstallProgress& payload);

}  // namespace pw::download

namespace pw::package_manager {

struct InstallProgressState {
  std::optional<std::string> detail;
  std::string_view message = "Preparing…";
  double progress = 2;
  double ceiling = 85;
};

struct SharedProgress {
  std::mutex mu;
  InstallProgressState state;
};

// The most recent cleaned standard-error lines, at most 32.
struct ErrorTail {
  static constexpr size_t kMax = 32;
  std::mutex mu;
  std::deque<std::string> lines;
  void push(std::string line);
};

Result<void, std::string> run_streaming(AppContext& app, std::string_view tool, const Command& command);

// Cuts a byte stream into lines for `on_line`: CR and LF both end a line,
// empty lines are skipped, each line is made valid UTF-8.
class LineSplitter {
 public:
  explicit LineSplitter(std::function<void(std::string)> on_line) : on_line_(std::move(on_line)) {}
  void feed(std::string_view chunk);
  // Delivers a last line that has no end.
  void finish();

 private:
  std::function<void(std::string)> on_line_;
  std::string buf_;
};

// Reads `fd` to its end through a LineSplitter, then closes it.
void stream_lines(int fd, const std::function<void(std::string)>& on_line);

// Without ESC "[" … letter sequences, trimmed.
std::string clean_log_line(std::string_view line);

// The last percentage of 0 to 100 written just before a '%', if any.
std::optional<double> last_percent(std::string_view line);

// Updates the state from one cleaned line and emits it (takes the lock).
void emit_progress_line(AppContext& app, std::string_view tool, SharedProgress& shared, std::string_view line);
// Emits the current state; the caller holds the lock.
void emit_state(AppContext& app, std::string_view tool, const InstallProgressState& state);

// One heartbeat tick after its sleep: the download measure or the creep.
void heartbeat_tick(AppContext& app, std::string_view tool, SharedProgress& shared,
                    std::optional<unsigned long long> expected,
                    std::chrono::system_clock::time_point since);
std::thread spawn_progress_heartbeat(AppContext& app, std::string tool, std::shared_ptr<std::atomic<bool>> done,
                                     std::shared_ptr<SharedProgress> shared);

// Size of the newest ".incomplete" file in the stand-in's download cache
// modified at or after `since`.
std::optional<unsigned long long> active_download_bytes(std::chrono::system_clock::time_point since);

// The error text of a failed run from the tail and the exit status.
std::string condense_failure(const std::vector<std::string>& tail, std::string_view program, const ExitStatus& status);

}  // namespace pw::package_manager

// Crash reports. Uncaught exceptions, std::terminate and fatal signals
// become report files in the data folder; they are posted after a later
// start-up, and only while the user allows it.
#pragma once

#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/result.h"

namespace pw::telemetry {

// Reports are written and sent only while true; false at process start.
inline std::atomic<bool> ENABLED{false};

// "plexiwander@1.8.0", built once.
const std::string& release();

struct Event {
  nlohmann::json body;
};

// The before-send filter: the event while ENABLED, otherwise nothing.
std::optional<Event> filter_event(Event event);

struct Options {
  std::string endpoint;  // empty: the client stays inert
  std::string release;
  double sample_rate = 1.0;
  unsigned max_breadcrumbs = 100;
  std::filesystem::path report_dir;
};

// The build's endpoint (test builds: PW_TEST_CRASH_ENDPOINT when set).
std::string configured_endpoint();

class Client {
 public:
  explicit Client(Options options) : options_(std::move(options)) {}
  const Options& options() const { return options_; }
  bool active() const { return !options_.endpoint.empty() && !options_.report_dir.empty(); }
  // Posts the waiting reports on a thread of its own (nothing while not
  // ENABLED); sent files are removed, the others wait for the next try.
  void send_pending_async();
  // The same, on the calling thread; the number sent.
  unsigned send_pending();

 private:
  Options options_;
};

// Creates the process's client and installs the terminate and signal
// handlers. Keep the handle for the life of the process.
std::shared_ptr<Client> init();
std::shared_ptr<Client> current();

// ---- the pieces, for tests ----

// The text that a handler writes: the prepared event header line, then
// "time=", then "signal=" or "exception=", then frame lines.
std::string report_header(const std::string& release);
// Builds the event from one report file's text; none when it is no report.
std::optional<Event> parse_report(const std::string& text);
// Writes a report for an exception message the way the terminate handler does.
Result<std::filesystem::path, std::string> write_exception_report(const std::filesystem::path& dir,
                                                                   const std::string& message);
// Posts one event; the error says why it was not taken.
Result<void, std::string> post_event(const std::string& endpoint, const Event& event);

}  // namespace pw::telemetry

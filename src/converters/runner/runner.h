// Runs an outside tool for one conversion: progress from its standard error,
// cancellation through ActiveConversions, a watchdog. Every converter's
// child goes through run_child; run_streaming is its reading of the stand-in
// tools' "PROGRESS x" protocol.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "converters/active.h"
#include "converters/error.h"
#include "core/app.h"
#include "core/process.h"
#include "core/text.h"

namespace pw {

// When a stuck child is killed: after `limit` in all, or after `limit`
// without a byte on either stream (a tool that keeps reporting is never cut
// short).
struct Watchdog {
  enum class Kind { Total, Silence };
  Kind kind = Kind::Total;
  std::chrono::milliseconds limit{15LL * 60 * 1000};
};

// Sees the child's output: each standard-error line as raw bytes without
// its \r or \n, and standard output as it comes. A last line that the end of
// the output cut off comes with `cut` set. Either may be empty.
struct ChildOutput {
  std::function<void(std::string_view line, bool cut)> err_line;
  std::function<void(std::string_view data)> out;
};

// Starts `command`, feeds its output to `output` and waits for it. The child
// belongs to the current conversion (or to a run of its own under
// `file_path`) until just before it is reaped. The error reads
// "failed to spawn {what}: {}" or "failed to wait for {what}: {}".
Result<ExitStatus, std::string> run_child(const Command& command, AppContext& app, const std::string& file_path,
                                          const ChildOutput& output, Watchdog watchdog,
                                          const std::string& what = "process");

// Runs `command` to its end as run_child does (a cancel of `file_path` or the
// watchdog's total `limit` ends it), with both streams captured; the
// standard-error lines each end in "\n".
Result<Captured, std::string> run_captured(const Command& command, AppContext& app, const std::string& file_path,
                                           const std::string& what,
                                           std::chrono::milliseconds limit = std::chrono::minutes(15));

// Runs `command`, mapping its progress onto [start, end]; on success the log
// (standard-error lines, then standard output), else Failed with the tool's
// words: a long log's cause line as the message and how the tool ended, with
// its log, as the report. The child belongs to the current conversion while it runs, or
// outside one to a run of its own under `file_path`.
ConvResult<std::string> run_streaming(const Command& command, AppContext& app, const std::string& file_path,
                                      double start, double end);

// Ends every conversion of `file_path` (or the one with that id); false
// when none was running.
Result<bool, std::string> cancel_conversion(AppContext& app, const std::string& file_path);

// Tests shorten the 15-minute watchdog.
void set_watchdog_limit_for_tests(std::chrono::milliseconds limit);

// Sends SIGKILL to the process group `pid` leads (our children lead their
// own) and to the process itself; every failure is ignored.
void kill_pid(pid_t pid);

// The pieces of the runner's protocol, exposed for tests and for other
// runners that read the same kind of output.
namespace runner_detail {
// The fraction of a "PROGRESS x" line (clamped to 0..1, NaN kept), or none.
std::optional<double> parse_progress_line(std::string_view line);
// Bytes read as Latin-1, written as UTF-8.
std::string latin1_to_utf8(std::string_view bytes);
using text::is_valid_utf8;
// White space trimmed at both ends (ASCII and the Unicode spaces).
inline std::string trim(std::string_view s) { return text::trim_unicode(s); }
// The line of a tool's log that says why it failed: the first that reports
// an error ("Error: ...", "   **** Error: ...", "ValueError: ..."), else the
// last that is not empty; a leading "Error: " is dropped. Empty for an empty log.
std::string failure_cause(std::string_view log);
}  // namespace runner_detail

}  // namespace pw

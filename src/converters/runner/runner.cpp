#include "converters/runner/runner.h"

#include <signal.h>
#include <sys/wait.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>

#include "converters/progress.h"
#include "core/numbers.h"
#include "core/paths.h"
#include "core/workfiles.h"

namespace pw {

namespace {

std::atomic<long long> g_watchdog_ms{15LL * 60 * 1000};

// Shared by one run and its watchdog. `reaped` is set, under the mutex,
// just before the run reaps its child; the watchdog signals only under the
// same mutex while `reaped` is false, so it never hits a reused pid.
// The watchdog measures from `started` or, for a silence limit, from
// `last_output`.
struct RunGuard {
  std::mutex mutex;
  std::condition_variable cv;
  bool done = false;
  std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
  std::chrono::steady_clock::time_point last_output;
};

std::chrono::milliseconds watchdog_limit() { return std::chrono::milliseconds(g_watchdog_ms.load()); }

}  // namespace

void set_watchdog_limit_for_tests(std::chrono::milliseconds limit) { g_watchdog_ms = limit.count(); }

void kill_pid(pid_t pid) {
  if (pid <= 0) return;
  ::kill(-pid, SIGKILL);
  ::kill(pid, SIGKILL);
}

namespace runner_detail {

std::string latin1_to_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (char ch : bytes) {
    unsigned char c = static_cast<unsigned char>(ch);
    if (c < 0x80) {
      out.push_back(ch);
    } else {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

std::optional<double> parse_progress_line(std::string_view line) {
  if (line.size() < 9 || line.substr(0, 8) != "PROGRESS" || line[8] != ' ') return std::nullopt;
  // The line holds Latin-1 bytes; trim as the text they stand for.
  auto v = numbers::parse_double(trim(latin1_to_utf8(line.substr(9))));
  if (!v) return std::nullopt;
  double f = *v;
  if (std::isnan(f)) return f;
  return f < 0 ? 0.0 : (f > 1 ? 1.0 : f);
}

}  // namespace runner_detail

Result<ExitStatus, std::string> run_child(const Command& command, AppContext& app, const std::string& file_path,
                                          const ChildOutput& output, Watchdog watchdog, const std::string& what) {
  auto spawned = Child::spawn(command);
  if (!spawned) return fail("failed to spawn " + what + ": " + spawned.error());
  Child child = std::move(spawned.value());
  const pid_t pid = child.pid();

  ChildRegistration registration(app, file_path, pid);

  using Clock = std::chrono::steady_clock;
  auto guard = std::make_shared<RunGuard>();
  guard->last_output = Clock::now();
  try {
    std::thread([guard, pid, watchdog, what] {
      std::unique_lock lock(guard->mutex);
      while (!guard->done) {
        const auto since = watchdog.kind == Watchdog::Kind::Silence ? guard->last_output : guard->started;
        if (Clock::now() - since >= watchdog.limit) {
          // Still not reaped (the run marks `done` under this lock before
          // reaping), so the pid and its group are still ours.
          if (watchdog.kind == Watchdog::Kind::Silence)
            std::fprintf(stderr, "[plexiwander] %s said nothing for %lld ms; stopping it\n", what.c_str(),
                         static_cast<long long>(watchdog.limit.count()));
          kill_pid(pid);
          return;
        }
        guard->cv.wait_until(lock, since + watchdog.limit);
      }
    }).detach();
  } catch (const std::system_error&) {
    std::fprintf(stderr, "failed to spawn thread\n");
    std::abort();
  }

  std::string line;  // raw bytes of the current standard-error line
  auto end_line = [&](bool cut) {
    if (line.empty()) return;
    if (output.err_line) output.err_line(line, cut);
    line.clear();
  };
  child.pump([&](Stream s, std::string_view data) {
    if (watchdog.kind == Watchdog::Kind::Silence) {
      std::lock_guard lock(guard->mutex);
      guard->last_output = Clock::now();
    }
    if (s == Stream::Out) {
      if (output.out) output.out(data);
      return;
    }
    for (char c : data) {
      if (c == '\r' || c == '\n') end_line(false);
      else line.push_back(c);
    }
  });
  end_line(true);

  // Wait for the exit without reaping: until the reap below the pid cannot
  // be reused, and by then neither the watchdog nor a cancel can reach it.
  siginfo_t info{};
  int wrc;
  while ((wrc = ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT)) < 0 && errno == EINTR) {
  }
  int wait_errno = wrc < 0 ? errno : 0;
  {
    std::lock_guard lock(guard->mutex);
    guard->done = true;
  }
  guard->cv.notify_all();
  registration.leave();
  if (wait_errno != 0)
    return fail("failed to wait for " + what + ": " + errno_text(wait_errno) + " (os error " +
                std::to_string(wait_errno) + ")");
  auto status = child.wait();
  if (!status) return fail("failed to wait for " + what + ": " + status.error());
  return *status;
}

Result<Captured, std::string> run_captured(const Command& command, AppContext& app, const std::string& file_path,
                                           const std::string& what, std::chrono::milliseconds limit) {
  Captured captured;
  ChildOutput output;
  output.out = [&](std::string_view data) { captured.out.append(data); };
  output.err_line = [&](std::string_view line, bool) {
    captured.err.append(line);
    captured.err.push_back('\n');
  };
  auto status = run_child(command, app, file_path, output, {Watchdog::Kind::Total, limit}, what);
  if (!status) return fail(status.error());
  captured.status = *status;
  return captured;
}

ConvResult<std::string> run_streaming(const Command& command, AppContext& app, const std::string& file_path,
                                      double start, double end) {
  using namespace runner_detail;

  std::string log;
  std::string out;
  size_t log_lines = 0;
  const double span = end - start;
  ChildOutput output;
  output.out = [&](std::string_view data) { out.append(data); };
  // A line cut off by the end of the output only joins the log.
  output.err_line = [&](std::string_view line, bool cut) {
    double fraction;
    if (auto p = cut ? std::nullopt : parse_progress_line(line)) {
      fraction = *p;
    } else {
      log += latin1_to_utf8(line);
      log.push_back('\n');
      if (cut) return;
      ++log_lines;
      fraction = 1.0 - 1.0 / (1.0 + 0.1 * static_cast<double>(log_lines));
    }
    emit_progress(app, ConversionProgress{file_path, start + fraction * span, "converting"});
  };
  auto status = run_child(command, app, file_path, output, {Watchdog::Kind::Total, watchdog_limit()});
  if (!status) return fail(ConversionError::failed(status.error()));
  if (is_valid_utf8(out)) log += out;
  if (status->success()) return log;
  // A stand-in tool killed mid-run (cancel, watchdog) left its work folder.
  if (!status->exited) work::sweep_orphans();
  // A long log starts with the line that says why, where the card shows it.
  std::string said = trim(log);
  std::string text = "process exited with " + status->describe() + ": " + said;
  if (said.find('\n') != std::string::npos) return fail(ConversionError::failed(failure_cause(said), text));
  return fail(ConversionError::failed(text));
}

std::string runner_detail::failure_cause(std::string_view log) {
  std::string last, first_error;
  std::size_t from = 0;
  while (from < log.size() && first_error.empty()) {
    std::size_t nl = log.find('\n', from);
    std::string_view raw = log.substr(from, nl == std::string_view::npos ? std::string_view::npos : nl - from);
    from = nl == std::string_view::npos ? log.size() : nl + 1;
    std::string line = trim(raw);
    while (line.starts_with('*')) line = trim(std::string_view(line).substr(1));
    if (line.empty()) continue;
    last = line;
    const std::string lower = text::ascii_lower(line);
    const auto colon = lower.find(':');
    if (colon != std::string::npos && lower.substr(0, colon).ends_with("error")) first_error = line;
  }
  std::string cause = first_error.empty() ? last : first_error;
  if (cause.starts_with("Error: ")) cause.erase(0, 7);
  return cause;
}

Result<bool, std::string> cancel_conversion(AppContext& app, const std::string& file_path) {
  return cancel_conversions(app, file_path);
}

}  // namespace pw

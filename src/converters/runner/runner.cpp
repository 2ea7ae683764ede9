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
struct RunGuard {
  std::mutex mutex;
  std::condition_variable cv;
  bool done = false;
  bool fired = false;
};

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

ConvResult<std::string> run_streaming(const Command& command, AppContext& app, const std::string& file_path,
                                      double start, double end) {
  using namespace runner_detail;

  auto spawned = Child::spawn(command);
  if (!spawned) return fail(ConversionError::failed("failed to spawn process: " + spawned.error()));
  Child child = std::move(spawned.value());
  const pid_t pid = child.pid();

  ChildRegistration registration(app, file_path, pid);

  auto guard = std::make_shared<RunGuard>();
  const auto limit = std::chrono::milliseconds(g_watchdog_ms.load());
  try {
    std::thread([guard, pid, limit] {
      std::unique_lock lock(guard->mutex);
      if (!guard->cv.wait_for(lock, limit, [&] { return guard->done; })) {
        // Still not reaped (the run marks `done` under this lock before
        // reaping), so the pid and its group are still ours.
        guard->fired = true;
        kill_pid(pid);
      }
    }).detach();
  } catch (const std::system_error&) {
    std::fprintf(stderr, "failed to spawn thread\n");
    std::abort();
  }

  std::string log;
  std::string out;
  std::string line;  // raw Latin-1 bytes of the current standard-error line
  size_t log_lines = 0;
  const double span = end - start;

  auto report = [&](double fraction) {
    emit_progress(app, ConversionProgress{file_path, start + fraction * span, "converting"});
  };
  auto end_line = [&] {
    if (line.empty()) return;
    double fraction;
    if (auto p = parse_progress_line(line)) {
      fraction = *p;
    } else {
      log += latin1_to_utf8(line);
      log.push_back('\n');
      ++log_lines;
      fraction = 1.0 - 1.0 / (1.0 + 0.1 * static_cast<double>(log_lines));
    }
    line.clear();
    report(fraction);
  };

  child.pump([&](Stream s, std::string_view data) {
    if (s == Stream::Out) {
      out.append(data);
      return;
    }
    for (char c : data) {
      if (c == '\r' || c == '\n') end_line();
      else line.push_back(c);
    }
  });
  if (!line.empty()) {
    log += latin1_to_utf8(line);
    log.push_back('\n');
  }
  if (is_valid_utf8(out)) log += out;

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
    return fail(ConversionError::failed("failed to wait for process: " + errno_text(wait_errno) + " (os error " +
                                        std::to_string(wait_errno) + ")"));
  auto status = child.wait();
  if (!status) return fail(ConversionError::failed("failed to wait for process: " + status.error()));
  if (status->success()) return log;
  // A stand-in tool killed mid-run (cancel, watchdog) left its work folder.
  if (!status->exited) work::sweep_orphans();
  return fail(ConversionError::failed("process exited with " + status->describe() + ": " + trim(log)));
}

Result<bool, std::string> cancel_conversion(AppContext& app, const std::string& file_path) {
  return cancel_conversions(app, file_path);
}

}  // namespace pw

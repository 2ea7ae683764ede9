/*
 * Turns one package-manager run into a series of "install-progress" events and, on failure, one
 * short error text. run_streaming feeds the child's standard output and error through LineSplitter
 * and clean_log_line into emit_progress_line. Meanwhile a heartbeat thread calls heartbeat_tick
 * every half second. Both change the same InstallProgressState under SharedProgress's mutex and
 * emit it, and progress only rises: stage floors, printed percentages and the download share raise
 * it, and a creep moves it toward the current stage's ceiling. Standard-error lines are also kept
 * in an ErrorTail, which condense_failure turns into the returned message.
 */
#include "sidecar/brew_stream.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "core/numbers.h"
#include "core/text.h"
#include "sidecar/brew.h"
#include "sidecar/brew_table.h"

namespace pw::download {

// The keys here must match the fields listed in install_progress_wire.
nlohmann::json to_json(const InstallProgress& p) {
  nlohmann::json j = nlohmann::json::object();
  j["tool"] = p.tool;
  j["stage"] = p.stage;
  j["progress"] = p.progress;
  j["message"] = p.message;
  return j;
}

WireRecord install_progress_wire() {
  return {"InstallProgress",
          {{"tool", "string", true},
           {"stage", "'installing' | 'complete'", true},
           {"progress", "number", true},
           {"message", "string", true}}};
}

void emit_install_progress(AppContext& app, const InstallProgress& payload) {
  // A failed emit is only logged, so progress reporting never fails the run.
  auto r = app.emit("install-progress", to_json(payload));
  if (!r) std::fprintf(stderr, "failed to emit install progress: %s\n", r.error().c_str());
}

}  // namespace pw::download

namespace pw::package_manager {

using text::trim;
using text::utf8_lossy;

namespace {

struct StageRow {
  std::vector<std::string_view> words;
  std::string_view message;
  double floor, ceiling;
};

// Removal first: "uninstalling" contains "installing".
const std::vector<StageRow>& stage_table() {
  // Rows are tried in order, and the first whose word occurs in the lowercased line wins. floor is
  // the least progress once that stage is seen, and ceiling caps the creep.
  static const std::vector<StageRow> rows = {
      {{"uninstalling", "removing"}, "Removing…", 30, 97},
      {{"downloading", "fetching"}, "Downloading…", 5, 85},
      {{"pouring", "installing", "unpacking", "extracting", "moving app", "running installer"}, "Installing…", 88, 97},
      {{"linking", "setting up", "successfully installed", "\xF0\x9F\x8D\xBA"}, "Finishing…", 94, 99},
  };
  return rows;
}

}  // namespace

void ErrorTail::push(std::string line) {
  std::lock_guard l(mu);
  // The lock keeps the tail from being read while a reader still pushes; the oldest lines are
  // dropped past kMax.
  lines.push_back(std::move(line));
  while (lines.size() > kMax) lines.pop_front();
}

void LineSplitter::feed(std::string_view chunk) {
  for (char c : chunk) {
    // A CR LF pair, or a run of CRs from a redrawn progress bar, yields no empty lines, because an
    // empty buffer is not delivered.
    if (c == '\r' || c == '\n') {
      if (!buf_.empty()) {
        on_line_(utf8_lossy(buf_));
        buf_.clear();
      }
    } else {
      buf_.push_back(c);
    }
  }
}

void LineSplitter::finish() {
  if (!buf_.empty()) on_line_(utf8_lossy(buf_));
  buf_.clear();
}

void stream_lines(int fd, const std::function<void(std::string)>& on_line) {
  LineSplitter lines(on_line);
  char chunk[512];
  while (true) {
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    // A read error other than EINTR ends the stream just as end of file does.
    if (n <= 0) break;
    lines.feed(std::string_view(chunk, static_cast<size_t>(n)));
  }
  lines.finish();
  ::close(fd);
}

std::string clean_log_line(std::string_view line) {
  std::string out;
  out.reserve(line.size());
  for (size_t i = 0; i < line.size(); ++i) {
    // An ESC "[" sequence is dropped through its first ASCII letter, so ESC "[32mOK" becomes "OK";
    // with no letter, the rest of the line is dropped.
    if (line[i] == '\x1b' && i + 1 < line.size() && line[i + 1] == '[') {
      size_t j = i + 2;
      while (j < line.size() && !((line[j] >= 'A' && line[j] <= 'Z') || (line[j] >= 'a' && line[j] <= 'z'))) ++j;
      i = j;  // the letter (or the end) is consumed by the loop
      continue;
    }
    out.push_back(line[i]);
  }
  return trim(out);
}

std::optional<double> last_percent(std::string_view line) {
  std::optional<double> found;
  for (size_t i = 0; i < line.size(); ++i) {
    if (line[i] != '%') continue;
    // Walks back over digits and dots before each '%'. A later match replaces an earlier one, so
    // "10% then 45.5%" gives 45.5, and values above 100 are skipped.
    size_t b = i;
    while (b > 0 && ((line[b - 1] >= '0' && line[b - 1] <= '9') || line[b - 1] == '.')) --b;
    if (b == i) continue;
    auto v = numbers::parse_double(line.substr(b, i - b));
    if (v && *v >= 0 && *v <= 100) found = v;
  }
  return found;
}

void emit_state(AppContext& app, std::string_view tool, const InstallProgressState& s) {
  std::string text = std::string(s.message);
  // Only the plain download stage shows the megabyte detail.
  if (s.message == "Downloading…" && s.detail) text = "Downloading… " + *s.detail;
  download::emit_install_progress(app, {std::string(tool), "installing", s.progress, text});
}

void emit_progress_line(AppContext& app, std::string_view tool, SharedProgress& shared, std::string_view line) {
  std::lock_guard l(shared.mu);
  auto& s = shared.state;
  std::string low = text::ascii_lower(line);
  // A line about anything but downloading clears the size detail set by the heartbeat.
  if (low.find("downloading") == std::string::npos && low.find("fetching") == std::string::npos) s.detail.reset();
  for (auto& row : stage_table()) {
    bool match = std::any_of(row.words.begin(), row.words.end(),
                             [&](std::string_view w) { return low.find(w) != std::string::npos; });
    if (!match) continue;
    s.message = row.message;
    s.ceiling = row.ceiling;
    s.progress = std::max(s.progress, row.floor);
    break;
  }
  // A printed percentage maps onto 5 to 85, so 50% gives 45. Without one, each line adds 0.4,
  // never past the ceiling and never lowering progress that is already above it.
  if (auto p = last_percent(line))
    s.progress = std::max(s.progress, *p * 0.8 + 5);
  else
    s.progress = std::max(s.progress, std::min(s.progress + 0.4, s.ceiling));
  emit_state(app, tool, s);
}

std::optional<unsigned long long> active_download_bytes(std::chrono::system_clock::time_point since) {
  auto cache = brew::download_cache();
  if (!cache) return std::nullopt;
  DIR* d = ::opendir(cache->c_str());
  if (!d) return std::nullopt;
  std::optional<unsigned long long> best;
  std::optional<std::chrono::system_clock::time_point> best_time;
  const std::string suffix = ".incomplete";
  while (dirent* e = ::readdir(d)) {
    std::string name = utf8_lossy(e->d_name);
    // Only files ending in ".incomplete" count; among those modified since `since`, the newest
    // wins, with a tie going to the one read later.
    if (name.size() < suffix.size() || name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) continue;
    struct stat st {};
    if (::stat((*cache / e->d_name).c_str(), &st) != 0) continue;
    auto mtime = std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
    if (mtime < since) continue;
    if (!best_time || mtime >= *best_time) {
      best_time = mtime;
      best = static_cast<unsigned long long>(st.st_size);
    }
  }
  ::closedir(d);
  return best;
}

void heartbeat_tick(AppContext& app, std::string_view tool, SharedProgress& shared,
                    std::optional<unsigned long long> expected, std::chrono::system_clock::time_point since) {
  std::lock_guard l(shared.mu);
  auto& s = shared.state;
  auto bytes = active_download_bytes(since);
  if (bytes) {
    s.message = "Downloading…";
    // Adding 500000 rounds to the nearest megabyte: 1,499,999 bytes show as 1 MB and 1,500,000 as
    // 2.
    unsigned long long mb = (*bytes + 500000) / 1000000;
    if (expected && *expected > 0) {
      unsigned long long total_mb = (*expected + 500000) / 1000000;
      // The shown count is capped at the total, and the share maps onto 5 to 85 like printed
      // percentages, so half the bytes gives 45.
      s.detail = std::to_string(std::min(mb, total_mb)) + " of " + std::to_string(total_mb) + " MB";
      double share = std::min(static_cast<double>(*bytes) / static_cast<double>(*expected), 1.0);
      s.progress = std::max(s.progress, share * 80 + 5);
    } else {
      s.detail = std::to_string(mb) + " MB";
    }
  } else {
    s.detail.reset();
    // With no download in flight, progress creeps by 0.4% of the gap to the ceiling each tick, so
    // it nears the ceiling but never passes it.
    s.progress = s.progress + std::max(s.ceiling - s.progress, 0.0) * 0.004;
  }
  emit_state(app, tool, s);
}

std::thread spawn_progress_heartbeat(AppContext& app, std::string tool, std::shared_ptr<std::atomic<bool>> done,
                                     std::shared_ptr<SharedProgress> shared) {
  return std::thread([&app, tool = std::move(tool), done = std::move(done), shared = std::move(shared)] {
    // Two seconds of slack also counts a download file touched just before the run began.
    auto since = std::chrono::system_clock::now() - std::chrono::seconds(2);
    // When no size is known, the heartbeat shows megabytes with no total and no share.
    auto expected = cask_download_size(app, tool);
    while (!done->load()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      // The run may have ended during the sleep; its last events are out.
      if (done->load()) break;
      heartbeat_tick(app, tool, *shared, expected, since);
    }
  });
}

std::string condense_failure(const std::vector<std::string>& tail, std::string_view program, const ExitStatus& status) {
  // Only the last eight lines of the tail are used, and any text before the first "Error:" is cut
  // away.
  size_t from = tail.size() > 8 ? tail.size() - 8 : 0;
  std::string text;
  for (size_t i = from; i < tail.size(); ++i) {
    if (i > from) text += "\n";
    text += tail[i];
  }
  text = trim(text);
  if (auto at = text.find("Error:"); at != std::string::npos) text = trim(text.substr(at));
  std::string low = text::ascii_lower(text);
  // Write-permission errors become the bare "SETUP_NOT_OWNER:" marker in place of the text.
  if (low.find("not writable") != std::string::npos || low.find("permission denied @") != std::string::npos)
    return "SETUP_NOT_OWNER:";
  if (!text.empty()) return text;
  // With no text left, a signal death reads as "None" and an exit code of 1 as "Some(1)".
  std::string code = status.exited ? "Some(" + std::to_string(status.code) + ")" : "None";
  return std::string(program) + " exited with status " + code;
}

Result<void, std::string> run_streaming(AppContext& app, std::string_view tool, const Command& command) {
  auto spawned = Child::spawn(command);
  if (!spawned) return fail("failed to spawn package manager: " + spawned.error());
  Child child = std::move(spawned.value());

  auto shared = std::make_shared<SharedProgress>();
  auto done = std::make_shared<std::atomic<bool>>(false);
  std::string tool_name(tool);
  ErrorTail tail;

  // The splitters and the tail are captured by reference and live in this frame until the
  // heartbeat is joined; the heartbeat holds its own shared pointers.
  LineSplitter out_lines([&](std::string line) {
    std::string c = clean_log_line(line);
    if (!c.empty()) emit_progress_line(app, tool_name, *shared, c);
  });
  LineSplitter err_lines([&](std::string line) {
    std::string c = clean_log_line(line);
    if (c.empty()) return;
    tail.push(c);
    emit_progress_line(app, tool_name, *shared, c);
  });
  std::thread heartbeat = spawn_progress_heartbeat(app, tool_name, done, shared);
  // pump hands over chunks tagged by stream; the finish calls after it deliver lines left without
  // an ending.
  child.pump([&](Stream s, std::string_view chunk) { (s == Stream::Out ? out_lines : err_lines).feed(chunk); });
  out_lines.finish();
  err_lines.finish();

  auto status = child.wait();
  // done is set only after the child is reaped, and the join comes before any return, so the
  // heartbeat has stopped before the result is returned.
  done->store(true);
  heartbeat.join();
  if (!status) return fail("failed to wait for package manager: " + status.error());
  if (status->success()) return {};

  std::vector<std::string> lines;
  {
    std::lock_guard l(tail.mu);
    // The tail is copied under its lock, so condense_failure works on a plain vector.
    lines.assign(tail.lines.begin(), tail.lines.end());
  }
  return fail(condense_failure(lines, command.program, *status));
}

}  // namespace pw::package_manager

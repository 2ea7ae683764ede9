/*
 * Tracks running conversions so that they can be cancelled and their child processes killed.
 * ConversionScope creates an ActiveRun and records it in the shared ActiveConversions table under
 * a fresh id. It makes the run the thread's current one through a thread-local pointer and
 * restores the previous run on exit, so scopes nest. ChildRegistration adds a child pid to the
 * current run, or to a run of its own, and removes it in leave(). cancel_conversions flags
 * matching runs and kills their children under the table's mutex, while work_tick lets in-process
 * loops report progress and poll that flag.
 */
#include "converters/active.h"

#include <signal.h>

#include <algorithm>
#include <cmath>

#include "converters/progress.h"

namespace pw {

namespace {

// Each thread has its own current run; a nested scope saves the outer one and restores it on
// destruction.
thread_local std::shared_ptr<ActiveRun> t_current;
std::atomic<unsigned long long> g_next_id{1};

// Ids such as "c1" and "c2" come from one counter shared by all threads, and fetch_add gives each
// caller a distinct number.
std::string next_id() { return "c" + std::to_string(g_next_id.fetch_add(1)); }

// Our children lead their own groups: the group goes, and the leader too.
void kill_group_of(pid_t pid) {
  // A pid of 0 or below would turn -pid into our own group or an unrelated process, so it is
  // ignored.
  if (pid <= 0) return;
  ::kill(-pid, SIGKILL);
  ::kill(pid, SIGKILL);
}

}  // namespace

std::vector<pid_t> ActiveConversions::children(const std::string& key) {
  std::lock_guard lock(mutex);
  std::vector<pid_t> out;
  for (auto& [id, run] : runs)
    if (run->file_path == key || id == key) out.insert(out.end(), run->pids.begin(), run->pids.end());
  return out;
}

bool ActiveConversions::idle() {
  std::lock_guard lock(mutex);
  return runs.empty();
}

ConversionScope::ConversionScope(AppContext& app, std::string file_path, bool reports)
    : table_(app.state<ActiveConversions>()), run_(std::make_shared<ActiveRun>()), outer_(t_current) {
  run_->id = next_id();
  run_->file_path = std::move(file_path);
  run_->reports = reports;
  // Without a registered table the run still becomes current, but cancel_conversions can never
  // find it.
  if (table_) {
    std::lock_guard lock(table_->mutex);
    table_->runs[run_->id] = run_;
  }
  t_current = run_;
}

ConversionScope::~ConversionScope() {
  if (table_) {
    std::lock_guard lock(table_->mutex);
    table_->runs.erase(run_->id);
  }
  t_current = outer_;
}

std::shared_ptr<ActiveRun> current_conversion() { return t_current; }

bool conversion_cancelled() { return t_current && t_current->cancelled.load(); }

ChildRegistration::ChildRegistration(AppContext& app, const std::string& key, pid_t pid)
    : table_(app.state<ActiveConversions>()), run_(t_current), pid_(pid) {
  // Outside any scope, the child gets a run of its own filed under `key`, and leave() removes that
  // run again.
  if (!run_) {
    run_ = std::make_shared<ActiveRun>();
    run_->id = next_id();
    run_->file_path = key;
    own_run_ = true;
  }
  if (!table_) {
    // With no table the run can never be cancelled later, but a flag that is already set still
    // kills the child.
    if (run_->cancelled) kill_group_of(pid_);
    return;
  }
  std::lock_guard lock(table_->mutex);
  run_->pids.insert(pid_);
  if (own_run_) table_->runs[run_->id] = run_;
  // Cancelled between two steps: this child never gets to work.
  if (run_->cancelled) kill_group_of(pid_);
}

void ChildRegistration::leave() {
  if (!run_) return;
  if (table_) {
    std::lock_guard lock(table_->mutex);
    run_->pids.erase(pid_);
    if (own_run_) table_->runs.erase(run_->id);
  }
  // Resetting run_ turns a second leave(), such as the destructor's after an explicit call, into a
  // no-op.
  run_.reset();
}

bool cancel_conversions(AppContext& app, const std::string& key) {
  auto table = app.state<ActiveConversions>();
  if (!table) return false;
  bool found = false;
  std::lock_guard lock(table->mutex);
  for (auto& [id, run] : table->runs) {
    if (run->file_path != key && id != key) continue;
    found = true;
    // The flag is set even on runs with no children, so in-process work stops at its next tick.
    run->cancelled = true;
    // Under the lock: a run leaves the table under it before it reaps its
    // child, so each pid here still belongs to that child.
    for (pid_t pid : run->pids) kill_group_of(pid);
  }
  return found;
}

WorkTick work_tick(AppContext& app, std::string file_path, std::string stage, double start, double end) {
  // last is shared by every copy of the tick, so all copies throttle against one previous value;
  // starting at -1 makes the first call emit.
  auto last = std::make_shared<double>(-1.0);
  return [&app, file_path = std::move(file_path), stage = std::move(stage), start, end, last](double fraction) {
    if (!std::isfinite(fraction)) fraction = 0;
    fraction = std::clamp(fraction, 0.0, 1.0);
    // Emits when at least one percent passed since the last event, or on the first arrival at 1.0;
    // after 0.30, a call with 0.305 is dropped and one with 0.315 emits.
    if (fraction - *last >= 0.01 || (fraction == 1.0 && *last < 1.0)) {
      *last = fraction;
      // The share is mapped onto the stage's span: with start 20, end 60 and fraction 0.5, the
      // event carries 40.
      emit_progress(app, {file_path, start + fraction * (end - start), stage});
    }
    // The answer reads the flag of this thread's current conversion, not of file_path, and is
    // false once that conversion was cancelled.
    return !conversion_cancelled();
  };
}

}  // namespace pw

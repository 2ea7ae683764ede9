// The conversions running now, each with its cancel flag and the children
// it has running. A conversion is one request, not one input path: two
// conversions of one file are two entries, and work done in the process
// itself (embroidery, archives, tracing, cut-outs) stops on the same flag
// that kills the children.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/app.h"
#include "core/result.h"

namespace pw {

struct ActiveRun {
  std::string id;         // unique in the process
  std::string file_path;  // the request's input path: what its events carry
  std::atomic<bool> cancelled{false};
  bool reports = true;   // false: its progress goes to no window (a size estimate's trial runs)
  std::set<pid_t> pids;  // its children running now, under ActiveConversions::mutex
};

// Registered once at start-up; without it nothing can be cancelled, but
// every run still goes on.
struct ActiveConversions {
  std::mutex mutex;
  std::map<std::string, std::shared_ptr<ActiveRun>> runs;  // by id

  // The children running for the conversions of `key` (an input path or an id).
  std::vector<pid_t> children(const std::string& key);
  // Nothing running.
  bool idle();
};

// Makes one conversion of `file_path` the current one of this thread while
// it lives: the children it starts, its progress events and its in-process
// work belong to it. A scope that does not report sends no progress events.
class ConversionScope {
 public:
  ConversionScope(AppContext& app, std::string file_path, bool reports = true);
  ConversionScope(const ConversionScope&) = delete;
  ConversionScope& operator=(const ConversionScope&) = delete;
  ~ConversionScope();
  const std::string& id() const { return run_->id; }

 private:
  std::shared_ptr<ActiveConversions> table_;
  std::shared_ptr<ActiveRun> run_;
  std::shared_ptr<ActiveRun> outer_;
};

// The current thread's conversion; none outside a ConversionScope.
std::shared_ptr<ActiveRun> current_conversion();
// Whether the current conversion was cancelled.
bool conversion_cancelled();

// A child started for the current conversion, or, outside any, for a run of
// its own under `key` (the PDF commands). A child started after a cancel is
// killed at once. leave() comes before the child is reaped, so a cancel
// never signals a pid that was reused.
class ChildRegistration {
 public:
  ChildRegistration(AppContext& app, const std::string& key, pid_t pid);
  ChildRegistration(const ChildRegistration&) = delete;
  ChildRegistration& operator=(const ChildRegistration&) = delete;
  ~ChildRegistration() { leave(); }
  void leave();

 private:
  std::shared_ptr<ActiveConversions> table_;
  std::shared_ptr<ActiveRun> run_;
  bool own_run_ = false;
  pid_t pid_;
};

// Cancels every conversion whose input path or id is `key`: sets its flag
// and kills its children's groups. False when none was running.
bool cancel_conversions(AppContext& app, const std::string& key);

// Progress of work done in the process: given the share done (0..1), it
// emits a "conversion-progress" event for `file_path` mapped onto
// [start, end] under `stage` (at most one per percent) and answers false
// once the current conversion was cancelled.
using WorkTick = std::function<bool(double fraction)>;
WorkTick work_tick(AppContext& app, std::string file_path, std::string stage, double start, double end);

}  // namespace pw

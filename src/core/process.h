// Child processes: argument vectors only, each child in its own process
// group so that cancelling ends everything it started.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/paths.h"
#include "core/result.h"

namespace pw {

struct Command {
  std::string program;  // a path, or a bare name looked up on PATH
  std::vector<std::string> args;
  std::vector<std::pair<std::string, std::string>> env;  // set on top of the inherited environment
  std::vector<std::string> env_remove;
  std::optional<std::filesystem::path> cwd;
  bool stdin_null = true;  // false: the child inherits our standard input
  // Set: standard input is a pipe that Child::pump feeds with these bytes
  // and then closes (stdin_null does not apply).
  std::optional<std::string> stdin_data;

  Command() = default;
  Command(std::string prog, std::vector<std::string> a = {}) : program(std::move(prog)), args(std::move(a)) {}
  Command& arg(std::string a) { args.push_back(std::move(a)); return *this; }
  Command& setenv(std::string k, std::string v) { env.emplace_back(std::move(k), std::move(v)); return *this; }
};

struct ExitStatus {
  bool exited = false;   // normal exit: code is meaningful
  int code = 0;
  int signal = 0;        // killed by a signal
  bool core_dumped = false;
  bool success() const { return exited && code == 0; }
  // "exit status: 2", "signal: 9 (SIGKILL)", "signal: 11 (SIGSEGV) (core dumped)"
  std::string describe() const;
};

enum class Stream { Out, Err };

class Child {
 public:
  // Starts `cmd` with standard output and standard error on pipes (and
  // standard input too when the command carries stdin_data).
  static Result<Child, std::string> spawn(const Command& cmd);

  Child(Child&&) noexcept;
  Child& operator=(Child&&) noexcept;
  Child(const Child&) = delete;
  ~Child();  // kills and reaps a child that was never waited for; removes its TMPDIR

  pid_t pid() const { return pid_; }  // also the process-group id

  // Reads both pipes (poll) until both close or `deadline` passes, handing
  // each chunk to `on_data` as it arrives, and writes stdin_data as the
  // child takes it; a child that stops reading it just gets no more.
  // Returns false on timeout.
  bool pump(const std::function<void(Stream, std::string_view)>& on_data,
            std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt);

  // Closes standard input first, so a child waiting for more input ends.
  Result<ExitStatus, std::string> wait();
  // Signals the whole group (the child and whatever it started).
  void kill_group(int sig = 9);

 private:
  Child() = default;
  pid_t pid_ = -1;
  int in_fd_ = -1, out_fd_ = -1, err_fd_ = -1;
  std::string input_;
  size_t input_at_ = 0;
  bool reaped_ = false;
  // The child's TMPDIR, a work folder of ours: what the tool leaves there
  // goes with the child, or with the next start's sweep when we are killed.
  std::shared_ptr<TempDir> tmp_;
};

struct Captured {
  ExitStatus status;
  std::string out, err;
  bool timed_out = false;  // the group was killed at the deadline
};

// Runs to completion, capturing both streams; kills the group after `timeout`.
Result<Captured, std::string> run_capture(const Command& cmd,
                                          std::chrono::milliseconds timeout = std::chrono::minutes(15));

// Starts `program` with the argument vector `argv` (its first entry as the
// program sees its own name) in a session of its own and leaves it be: it is
// no child of a conversion, is not ended with us, and shares our standard
// streams. With `after_we_exit` it starts only once this process has ended
// (a restart: the new copy finds no first instance running).
Result<void, std::string> start_detached(const std::string& program, const std::vector<std::string>& argv,
                                         bool after_we_exit = false);

// The first executable named `name` on PATH.
std::optional<std::filesystem::path> find_on_path(std::string_view name);

// Sends `sig` to a process group, ignoring failures.
void kill_process_group(pid_t pgid, int sig = 9);

}  // namespace pw

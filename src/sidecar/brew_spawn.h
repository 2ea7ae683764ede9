// A child process whose two output pipes are read by separate threads,
// optionally fed on standard input. The package-manager runs need this;
// the shared Child reads both pipes on one thread and cannot feed input.
#pragma once

#include <sys/types.h>

#include <string>

#include "core/process.h"
#include "core/result.h"

namespace pw::package_manager {

class PipedChild {
 public:
  // `feed_stdin`: standard input is a pipe (write it with write_stdin);
  // otherwise it is /dev/null.
  static Result<PipedChild, std::string> spawn(const Command& cmd, bool feed_stdin = false);

  PipedChild(PipedChild&&) noexcept;
  PipedChild(const PipedChild&) = delete;
  PipedChild& operator=(const PipedChild&) = delete;
  PipedChild& operator=(PipedChild&&) = delete;
  ~PipedChild();  // kills and reaps a child that was never waited for

  pid_t pid() const { return pid_; }
  // The read ends; whoever takes one closes it.
  int take_stdout() { int fd = out_fd_; out_fd_ = -1; return fd; }
  int take_stderr() { int fd = err_fd_; err_fd_ = -1; return fd; }
  // Writes all of `data` and closes standard input. False when the child
  // stopped reading.
  bool write_stdin(std::string_view data);

  Result<ExitStatus, std::string> wait();
  // Has the child ended? Reaps it when it has.
  Result<bool, std::string> try_wait(ExitStatus& status);
  void kill_group(int sig = 9);

 private:
  PipedChild() = default;
  pid_t pid_ = -1;
  int in_fd_ = -1, out_fd_ = -1, err_fd_ = -1;
  bool reaped_ = false;
};

// Reads both pipes of `child` to their ends and waits for it.
Result<Captured, std::string> capture(PipedChild& child);

}  // namespace pw::package_manager

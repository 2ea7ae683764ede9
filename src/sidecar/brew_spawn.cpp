/*
 * Starts a package-manager child with posix_spawn and owns it until it is reaped. Its standard
 * output and error go to pipes, and its standard input is a pipe or /dev/null. spawn builds the
 * environment, argument vector and pipes, then hands the parent's pipe ends to a PipedChild.
 * Callers either take the read ends themselves or pass the child to capture, which drains both on
 * one thread with poll and then waits. The child is reaped at most once: wait or try_wait set
 * reaped_, and the destructor kills and reaps any child still unreaped.
 */
#include "sidecar/brew_spawn.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <vector>

#include "core/paths.h"

extern char** environ;

namespace pw::package_manager {

namespace {

// Resets to -1 so that a second call, or a later close in the destructor, closes nothing.
void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// A status that is neither an exit nor a signal keeps the defaults of ExitStatus.
ExitStatus decode(int st) {
  ExitStatus s;
  if (WIFEXITED(st)) {
    s.exited = true;
    s.code = WEXITSTATUS(st);
  } else if (WIFSIGNALED(st)) {
    s.signal = WTERMSIG(st);
    s.core_dumped = WCOREDUMP(st);
  }
  return s;
}

}  // namespace

Result<PipedChild, std::string> PipedChild::spawn(const Command& cmd, bool feed_stdin) {
  std::string program = cmd.program;
  // A bare name is looked up on PATH; a name with a slash is used as given, relative to the
  // current directory.
  if (program.find('/') == std::string::npos) {
    auto found = find_on_path(program);
    if (!found) return fail(std::string("No such file or directory (os error 2)"));
    program = found->string();
  }

  // The parent's environment goes into a sorted map, so a later duplicate wins. Removals run
  // before overrides, so a key named in both ends up set.
  std::map<std::string, std::string> env;
  for (char** e = environ; e && *e; ++e) {
    std::string_view kv(*e);
    auto eq = kv.find('=');
    if (eq == std::string_view::npos) continue;
    env[std::string(kv.substr(0, eq))] = std::string(kv.substr(eq + 1));
  }
  for (auto& k : cmd.env_remove) env.erase(k);
  for (auto& [k, v] : cmd.env) env[k] = v;
  // These strings back the pointers in envp and argv and must live until posix_spawn returns.
  std::vector<std::string> env_strings;
  for (auto& [k, v] : env) env_strings.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);

  std::vector<std::string> argv_strings{program};
  argv_strings.insert(argv_strings.end(), cmd.args.begin(), cmd.args.end());
  std::vector<char*> argv;
  for (auto& s : argv_strings) argv.push_back(s.data());
  argv.push_back(nullptr);

  int in[2] = {-1, -1}, out[2] = {-1, -1}, err[2] = {-1, -1};
  auto close_all = [&] {
    for (int* p : {in, out, err})
      for (int i = 0; i < 2; ++i)
        if (p[i] >= 0) ::close(p[i]);
  };
  // O_CLOEXEC keeps the parent's pipe ends out of the child; the dup2 copies onto 0, 1 and 2 do
  // not carry the flag.
  if ((feed_stdin && ::pipe2(in, O_CLOEXEC) != 0) || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
    std::string e = errno_text(errno);
    close_all();
    return fail(e);
  }

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  if (feed_stdin)
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
  else
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_adddup2(&fa, err[1], 2);
  if (cmd.cwd) posix_spawn_file_actions_addchdir_np(&fa, cmd.cwd->c_str());

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t defaults, none;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGTERM);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setsigmask(&attr, &none);
  // Group 0 makes the child lead a new process group, so kill_process_group also reaches the
  // processes it starts.
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, program.c_str(), &fa, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  // The parent drops the child's ends at once; otherwise its reads would never see end of file
  // after the child exits.
  close_fd(in[0]);
  close_fd(out[1]);
  close_fd(err[1]);
  if (rc != 0) {
    close_all();
    // posix_spawn returns the error number instead of setting errno.
    return fail(std::string(std::strerror(rc)) + " (os error " + std::to_string(rc) + ")");
  }
  PipedChild c;
  c.pid_ = pid;
  c.in_fd_ = in[1];
  c.out_fd_ = out[0];
  c.err_fd_ = err[0];
  return c;
}

PipedChild::PipedChild(PipedChild&& o) noexcept
    : pid_(o.pid_), in_fd_(o.in_fd_), out_fd_(o.out_fd_), err_fd_(o.err_fd_), reaped_(o.reaped_) {
  // The emptied source looks reaped and holds no descriptors, so its destructor does nothing.
  o.pid_ = -1;
  o.in_fd_ = o.out_fd_ = o.err_fd_ = -1;
  o.reaped_ = true;
}

PipedChild::~PipedChild() {
  close_fd(in_fd_);
  close_fd(out_fd_);
  close_fd(err_fd_);
  // Killing and waiting here leaves no zombie behind a child dropped before wait.
  if (pid_ > 0 && !reaped_) {
    kill_process_group(pid_, SIGKILL);
    int st;
    while (::waitpid(pid_, &st, 0) < 0 && errno == EINTR) {
    }
  }
}

bool PipedChild::write_stdin(std::string_view data) {
  bool ok = in_fd_ >= 0;
  // A child that exits early must not kill us with SIGPIPE.
  sigset_t block, old;
  sigemptyset(&block);
  sigaddset(&block, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &block, &old);
  // Short writes resume where they stopped; any error other than EINTR ends the loop with false.
  while (ok && !data.empty()) {
    ssize_t n = ::write(in_fd_, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      ok = false;
      break;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  // Standard input is closed even after a failure, so the child sees end of file, and a second
  // call returns false.
  close_fd(in_fd_);
  struct timespec zero {};
  // A SIGPIPE raised while blocked is taken here with a zero timeout, so it is not delivered when
  // the old mask returns.
  while (sigtimedwait(&block, nullptr, &zero) > 0) {
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  return ok;
}

Result<ExitStatus, std::string> PipedChild::wait() {
  // reaped_ is set only after a successful waitpid, so a failed wait can be tried again.
  if (reaped_ || pid_ <= 0) return fail(std::string("the process was already waited for"));
  int st = 0;
  while (::waitpid(pid_, &st, 0) < 0) {
    if (errno == EINTR) continue;
    return fail(errno_text(errno));
  }
  reaped_ = true;
  return decode(st);
}

Result<bool, std::string> PipedChild::try_wait(ExitStatus& status) {
  if (reaped_ || pid_ <= 0) return fail(std::string("the process was already waited for"));
  int st = 0;
  pid_t r;
  while ((r = ::waitpid(pid_, &st, WNOHANG)) < 0) {
    if (errno == EINTR) continue;
    return fail(errno_text(errno));
  }
  // Zero from WNOHANG means the child is still running.
  if (r == 0) return false;
  reaped_ = true;
  status = decode(st);
  return true;
}

void PipedChild::kill_group(int sig) {
  if (pid_ > 0 && !reaped_) kill_process_group(pid_, sig);
}

Result<Captured, std::string> capture(PipedChild& child) {
  Captured c;
  // Taking both read ends moves their ownership here; the loop and the final sweep close them.
  int fds[2] = {child.take_stdout(), child.take_stderr()};
  std::string* sinks[2] = {&c.out, &c.err};
  char buf[8192];
  while (fds[0] >= 0 || fds[1] >= 0) {
    pollfd p[2];
    int n = 0, idx[2] = {-1, -1};
    // Only streams still open are polled, and idx maps each one back to its slot in p.
    for (int i = 0; i < 2; ++i)
      if (fds[i] >= 0) { p[n] = {fds[i], POLLIN, 0}; idx[i] = n++; }
    if (::poll(p, n, -1) < 0) {
      if (errno == EINTR) continue;
      // A poll failure other than EINTR stops reading but still waits for the child.
      break;
    }
    for (int i = 0; i < 2; ++i) {
      // POLLHUP and POLLERR also lead to a read, which returns 0 or fails and closes that stream.
      if (idx[i] < 0 || !(p[idx[i]].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t got = ::read(fds[i], buf, sizeof buf);
      if (got > 0) sinks[i]->append(buf, static_cast<size_t>(got));
      else if (got == 0 || errno != EINTR) close_fd(fds[i]);
    }
  }
  for (int& fd : fds) close_fd(fd);
  // The child is waited for only after both pipes are closed.
  auto st = child.wait();
  if (!st) return fail(st.error());
  c.status = *st;
  return c;
}

}  // namespace pw::package_manager

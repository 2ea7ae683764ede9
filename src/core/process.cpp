#include "core/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

#include <pthread.h>

#include "core/paths.h"

extern char** environ;

namespace pw {

std::string ExitStatus::describe() const {
  if (exited) return "exit status: " + std::to_string(code);
  const char* abbrev = sigabbrev_np(signal);
  std::string s = "signal: " + std::to_string(signal);
  if (abbrev) s += std::string(" (SIG") + abbrev + ")";
  if (core_dumped) s += " (core dumped)";
  return s;
}

std::optional<std::filesystem::path> find_on_path(std::string_view name) {
  if (name.empty() || name.find('/') != std::string_view::npos) return std::nullopt;
  const char* path = std::getenv("PATH");
  std::string_view rest = path ? path : "/usr/local/bin:/usr/bin:/bin";
  while (true) {
    auto colon = rest.find(':');
    std::string_view dir = rest.substr(0, colon);
    if (!dir.empty()) {
      std::filesystem::path candidate = std::filesystem::path(dir) / name;
      struct stat st {};
      if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
        return candidate;
    }
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return std::nullopt;
}

void kill_process_group(pid_t pgid, int sig) {
  if (pgid > 0) ::kill(-pgid, sig);
}

namespace {

// Children must end with us, also when we are killed outright: a watcher
// process, forked at the first spawn, holds the read end of a pipe and the
// process groups we have running. When the pipe closes (we died, however)
// it kills every group still on its list. PR_SET_PDEATHSIG, which each
// child also gets, reaches only the leader, not what the leader started
// (soffice.bin); the watcher in turn hears of a child only once it runs.
struct WatchNote {
  std::int32_t add;  // 1: running, 0: reaped
  std::int32_t pgid;
};

class GroupWatcher {
 public:
  void note(pid_t pgid, bool running) {
    std::lock_guard lock(mutex_);
    if (running && fd_ < 0 && !failed_) start();
    if (fd_ < 0) return;
    WatchNote n{running ? 1 : 0, static_cast<std::int32_t>(pgid)};
    sigset_t pipe_only, old;
    sigemptyset(&pipe_only);
    sigaddset(&pipe_only, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_only, &old);
    ssize_t put;
    while ((put = ::write(fd_, &n, sizeof n)) < 0 && errno == EINTR) {
    }
    if (put < 0 && errno == EPIPE) {
      struct timespec zero {};
      while (sigtimedwait(&pipe_only, nullptr, &zero) < 0 && errno == EINTR) {
      }
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    if (put != static_cast<ssize_t>(sizeof n)) {
      ::close(fd_);
      fd_ = -1;
      failed_ = true;
    }
  }

 private:
  // The forked side runs only async-signal-safe calls: the parent may have
  // had other threads (and their locks) when it forked.
  [[noreturn]] static void watch(int in) {
    static pid_t groups[8192];
    size_t count = 0;
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE}) ::sigaction(sig, &ignore, nullptr);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    // Off our group, so a signal to the application's group leaves the
    // watcher to clean up after it.
    ::setpgid(0, 0);
    WatchNote n;
    size_t have = 0;
    auto* bytes = reinterpret_cast<char*>(&n);
    while (true) {
      ssize_t got = ::read(in, bytes + have, sizeof n - have);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      have += static_cast<size_t>(got);
      if (have < sizeof n) continue;
      have = 0;
      if (n.add) {
        if (count < sizeof groups / sizeof groups[0]) groups[count++] = n.pgid;
      } else {
        for (size_t i = 0; i < count; ++i)
          if (groups[i] == n.pgid) {
            groups[i] = groups[--count];
            break;
          }
      }
    }
    for (size_t i = 0; i < count; ++i) ::kill(-groups[i], SIGKILL);
    ::_exit(0);
  }

  void start() {
    int p[2];
    if (::pipe2(p, O_CLOEXEC) != 0) {
      failed_ = true;
      return;
    }
    pid_t pid = ::fork();
    if (pid == 0) {
      // Nothing of ours may stay open in the watcher: a pipe end held
      // here would keep a child's output open for ever.
      int in = p[0];
      if (in != 3) {
        ::dup3(in, 3, 0);
        in = 3;
      } else {
        ::fcntl(in, F_SETFD, 0);
      }
      int devnull = ::open("/dev/null", O_RDWR);
      if (devnull >= 0) {
        ::dup2(devnull, 0);
        ::dup2(devnull, 1);
        ::dup2(devnull, 2);
      }
      if (::close_range(4, ~0U, 0) != 0)
        for (int fd = 4; fd < 65536; ++fd) ::close(fd);
      if (devnull > 3) ::close(devnull);
      watch(in);
    }
    ::close(p[0]);
    if (pid < 0) {
      ::close(p[1]);
      failed_ = true;
      return;
    }
    fd_ = p[1];
  }

  std::mutex mutex_;
  int fd_ = -1;
  bool failed_ = false;
};

GroupWatcher& group_watcher() {
  static GroupWatcher* w = new GroupWatcher;  // never destroyed: children may outlive static destruction
  return *w;
}

}  // namespace

namespace {

// What the child is made from; everything is ready before the fork.
struct SpawnPlan {
  const char* program;
  char* const* argv;
  char* const* envp;
  int in_fd;  // -1: standard input inherited (or /dev/null with stdin_null)
  int out_fd, err_fd;
  bool stdin_null;
  const char* cwd;
  pid_t parent;
};

// Runs in the vforked child, which shares our memory until it execs: only
// system calls here. The child ends with us (PR_SET_PDEATHSIG) even when we
// are killed before the group watcher has heard of it; the watcher ends what
// the child starts. A failure is left in `exec_error` for the parent.
[[noreturn]] __attribute__((noinline)) void exec_child(const SpawnPlan& p, volatile int* exec_error) {
  // Our handlers must not run in the child before exec; SIGPIPE, SIGINT
  // and SIGTERM start at their defaults even where we ignore them.
  for (int sig = 1; sig < NSIG; ++sig) {
    if (sig == SIGKILL || sig == SIGSTOP) continue;
    struct sigaction sa {};
    if (::sigaction(sig, nullptr, &sa) != 0) continue;
    const bool handled = !(sa.sa_flags & SA_SIGINFO) ? sa.sa_handler != SIG_DFL && sa.sa_handler != SIG_IGN
                                                     : sa.sa_sigaction != nullptr;
    if (handled || ((sig == SIGPIPE || sig == SIGINT || sig == SIGTERM) && sa.sa_handler == SIG_IGN)) {
      struct sigaction dfl {};
      dfl.sa_handler = SIG_DFL;
      ::sigaction(sig, &dfl, nullptr);
    }
  }
  auto give_up = [&](int err) {
    *exec_error = err;
    ::_exit(127);
  };
  if (::setpgid(0, 0) != 0) give_up(errno);
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) give_up(errno);
  if (::getppid() != p.parent) ::_exit(127);  // we died before the line above
  if (p.in_fd >= 0) {
    if (::dup2(p.in_fd, 0) < 0) give_up(errno);
  } else if (p.stdin_null) {
    int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (null < 0 || ::dup2(null, 0) < 0) give_up(errno);
  }
  if (::dup2(p.out_fd, 1) < 0 || ::dup2(p.err_fd, 2) < 0) give_up(errno);
  if (p.cwd && ::chdir(p.cwd) != 0) give_up(errno);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  ::execve(p.program, p.argv, p.envp);
  give_up(errno);
}

// The child's pid, or -1 with errno. Every signal is held on this thread
// while the child borrows it, as posix_spawn does.
pid_t vfork_child(const SpawnPlan& plan, volatile int* exec_error) {
  sigset_t all, old;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &old);
  pid_t pid = ::vfork();
  if (pid == 0) exec_child(plan, exec_error);
  int saved = errno;
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  errno = saved;
  return pid;
}

}  // namespace

static void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// A child that stops reading its input must not kill us with SIGPIPE: the
// signal is blocked on this thread for the write and a SIGPIPE the write
// raised is taken back before the mask is restored.
static ssize_t write_without_sigpipe(int fd, const char* data, size_t size) {
  sigset_t pipe_only, old, pending;
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  sigemptyset(&pending);
  sigpending(&pending);
  const bool already_pending = sigismember(&pending, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_only, &old);
  ssize_t n = ::write(fd, data, size);
  int saved = errno;
  if (n < 0 && saved == EPIPE && !already_pending) {
    struct timespec zero {};
    while (sigtimedwait(&pipe_only, nullptr, &zero) < 0 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  errno = saved;
  return n;
}

Result<Child, std::string> Child::spawn(const Command& cmd) {
  std::string program = cmd.program;
  if (program.find('/') == std::string::npos) {
    auto found = find_on_path(program);
    if (!found) return fail(std::string("No such file or directory (os error 2)"));
    program = found->string();
  }

  // Environment: inherited, minus removals, plus settings.
  std::map<std::string, std::string> env;
  for (char** e = environ; e && *e; ++e) {
    std::string_view kv(*e);
    auto eq = kv.find('=');
    if (eq == std::string_view::npos) continue;
    env[std::string(kv.substr(0, eq))] = std::string(kv.substr(eq + 1));
  }
  for (auto& k : cmd.env_remove) env.erase(k);
  // The tool's own temporary files (LibreOffice's lu*.tmp, Ghostscript's
  // gs_*) in a folder of ours that no kill -9 leaves behind.
  std::shared_ptr<TempDir> tmp;
  const bool own_tmpdir = std::any_of(cmd.env.begin(), cmd.env.end(), [](const auto& kv) { return kv.first == "TMPDIR"; });
  if (!own_tmpdir)
    if (auto made = make_scoped_temp_dir("pw-tmp-")) {
      tmp = std::make_shared<TempDir>(std::move(made.value()));
      env["TMPDIR"] = tmp->path().string();
    }
  for (auto& [k, v] : cmd.env) env[k] = v;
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

  const bool feed = cmd.stdin_data.has_value();
  int in[2] = {-1, -1}, out[2] = {-1, -1}, err[2] = {-1, -1};
  auto close_all = [&] {
    for (int* p : {in, out, err})
      for (int i = 0; i < 2; ++i) close_fd(p[i]);
  };
  if ((feed && ::pipe2(in, O_CLOEXEC) != 0) || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
    std::string e = errno_text(errno);
    close_all();
    return fail(e);
  }
  // Our end never blocks: pump writes only what the pipe takes.
  if (feed && ::fcntl(in[1], F_SETFL, ::fcntl(in[1], F_GETFL) | O_NONBLOCK) != 0) {
    std::string e = errno_text(errno);
    close_all();
    return fail(e);
  }

  SpawnPlan plan{program.c_str(), argv.data(), envp.data(), feed ? in[0] : -1, out[1], err[1], cmd.stdin_null,
                 cmd.cwd ? cmd.cwd->c_str() : nullptr, ::getpid()};
  volatile int exec_error = 0;
  pid_t pid = vfork_child(plan, &exec_error);
  int rc = pid < 0 ? errno : exec_error;
  close_fd(in[0]);
  close_fd(out[1]);
  close_fd(err[1]);
  if (pid > 0 && rc != 0) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
  if (rc != 0) {
    close_all();
    return fail(std::string(std::strerror(rc)) + " (os error " + std::to_string(rc) + ")");
  }
  group_watcher().note(pid, true);
  Child c;
  c.pid_ = pid;
  c.tmp_ = std::move(tmp);
  c.in_fd_ = in[1];
  c.out_fd_ = out[0];
  c.err_fd_ = err[0];
  if (feed) c.input_ = *cmd.stdin_data;
  // Nothing to write: the child sees the end of its input at once.
  if (c.input_.empty()) close_fd(c.in_fd_);
  return c;
}

Child::Child(Child&& o) noexcept
    : pid_(o.pid_),
      in_fd_(o.in_fd_),
      out_fd_(o.out_fd_),
      err_fd_(o.err_fd_),
      input_(std::move(o.input_)),
      input_at_(o.input_at_),
      reaped_(o.reaped_),
      tmp_(std::move(o.tmp_)) {
  o.pid_ = -1;
  o.in_fd_ = o.out_fd_ = o.err_fd_ = -1;
  o.reaped_ = true;
}

Child& Child::operator=(Child&& o) noexcept {
  if (this != &o) {
    this->~Child();
    new (this) Child(std::move(o));
  }
  return *this;
}

Child::~Child() {
  close_fd(in_fd_);
  close_fd(out_fd_);
  close_fd(err_fd_);
  if (pid_ > 0 && !reaped_) {
    kill_process_group(pid_, SIGKILL);
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
    }
    group_watcher().note(pid_, false);
    int st;
    while (::waitpid(pid_, &st, 0) < 0 && errno == EINTR) {
    }
  }
}

bool Child::pump(const std::function<void(Stream, std::string_view)>& on_data,
                 std::optional<std::chrono::steady_clock::time_point> deadline) {
  char buf[8192];
  while (in_fd_ >= 0 || out_fd_ >= 0 || err_fd_ >= 0) {
    pollfd fds[3];
    int n = 0;
    int idx_in = -1, idx_out = -1, idx_err = -1;
    if (in_fd_ >= 0) { fds[n] = {in_fd_, POLLOUT, 0}; idx_in = n++; }
    if (out_fd_ >= 0) { fds[n] = {out_fd_, POLLIN, 0}; idx_out = n++; }
    if (err_fd_ >= 0) { fds[n] = {err_fd_, POLLIN, 0}; idx_err = n++; }
    int timeout_ms = -1;
    if (deadline) {
      // Rounded up: a wait cut to the millisecond below would stop short of the limit.
      auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      timeout_ms = static_cast<int>(std::min<long long>(left.count(), 1 << 30));
    }
    int r = ::poll(fds, n, timeout_ms);
    if (r < 0) {
      if (errno == EINTR) continue;
      close_fd(in_fd_);
      close_fd(out_fd_);
      close_fd(err_fd_);
      break;
    }
    if (r == 0) continue;  // the deadline is checked above
    if (idx_in >= 0 && (fds[idx_in].revents & (POLLOUT | POLLHUP | POLLERR))) {
      ssize_t put = write_without_sigpipe(in_fd_, input_.data() + input_at_, input_.size() - input_at_);
      if (put > 0) input_at_ += static_cast<size_t>(put);
      // Written in full, or the child closed its end: either way no more.
      if (input_at_ >= input_.size() || (put < 0 && errno != EINTR && errno != EAGAIN)) {
        close_fd(in_fd_);
        input_.clear();
        input_at_ = 0;
      }
    }
    auto drain = [&](int idx, int& fd, Stream s) {
      if (idx < 0 || !(fds[idx].revents & (POLLIN | POLLHUP | POLLERR))) return;
      ssize_t got = ::read(fd, buf, sizeof buf);
      if (got > 0) {
        on_data(s, std::string_view(buf, static_cast<size_t>(got)));
      } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
        close_fd(fd);
      }
    };
    drain(idx_err, err_fd_, Stream::Err);
    drain(idx_out, out_fd_, Stream::Out);
  }
  return true;
}

Result<ExitStatus, std::string> Child::wait() {
  if (reaped_ || pid_ <= 0) return fail(std::string("the process was already waited for"));
  close_fd(in_fd_);
  // Off the watcher's list while the zombie still holds the pid, so the
  // watcher can never kill a group that took the number over.
  siginfo_t info{};
  int w;
  while ((w = ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT)) < 0 && errno == EINTR) {
  }
  if (w == 0) group_watcher().note(pid_, false);
  int st = 0;
  pid_t r;
  while ((r = ::waitpid(pid_, &st, 0)) < 0 && errno == EINTR) {
  }
  if (r < 0) return fail(errno_text(errno) + " (os error " + std::to_string(errno) + ")");
  reaped_ = true;
  close_fd(out_fd_);
  close_fd(err_fd_);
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

void Child::kill_group(int sig) {
  if (pid_ > 0 && !reaped_) kill_process_group(pid_, sig);
}

Result<Captured, std::string> run_capture(const Command& cmd, std::chrono::milliseconds timeout) {
  auto child = Child::spawn(cmd);
  if (!child) return fail(child.error());
  Captured cap;
  bool finished = child->pump(
      [&](Stream s, std::string_view d) { (s == Stream::Out ? cap.out : cap.err).append(d); },
      std::chrono::steady_clock::now() + timeout);
  if (!finished) {
    cap.timed_out = true;
    child->kill_group(SIGKILL);
  }
  auto st = child->wait();
  if (!st) return fail(st.error());
  cap.status = st.value();
  return cap;
}

Result<void, std::string> start_detached(const std::string& program, const std::vector<std::string>& argv,
                                         bool after_we_exit) {
  std::vector<std::string> args = argv;
  if (args.empty()) args.push_back(program);
  std::vector<char*> cargv;
  for (auto& a : args) cargv.push_back(a.data());
  cargv.push_back(nullptr);
  const char* exe = program.c_str();

  // Waiting for our end: the child holds the read end of a pipe whose write
  // end closes with us. Otherwise an intermediate child exits at once, so
  // the program is nobody's child to reap.
  int fds[2] = {-1, -1};
  if (after_we_exit && ::pipe2(fds, O_CLOEXEC) != 0) return fail(std::string(std::strerror(errno)));
  pid_t pid = ::fork();
  if (pid < 0) {
    int e = errno;
    if (after_we_exit) {
      ::close(fds[0]);
      ::close(fds[1]);
    }
    return fail(std::string(std::strerror(e)));
  }
  if (pid == 0) {
    // Only async-signal-safe calls from here on.
    if (!after_we_exit) {
      pid_t program_pid = ::fork();
      if (program_pid != 0) ::_exit(program_pid < 0 ? 127 : 0);
    }
    ::setsid();
    if (after_we_exit) {
      if (fds[0] != 3) ::dup2(fds[0], 3);
      ::syscall(SYS_close_range, 4u, ~0u, 0u);
      char c;
      while (true) {
        ssize_t r = ::read(3, &c, 1);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
      }
      ::close(3);
    } else {
      ::syscall(SYS_close_range, 3u, ~0u, 0u);
    }
    ::execv(exe, cargv.data());
    ::_exit(127);
  }
  if (after_we_exit) {
    ::close(fds[0]);  // the write end stays open until we exit
  } else {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
  return {};
}

}  // namespace pw

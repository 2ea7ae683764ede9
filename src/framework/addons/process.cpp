#include "framework/addons/process.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

#include "framework/addons/common.h"

using nlohmann::json;

namespace pw::fw {

std::vector<std::string> own_command_line() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> out;
  size_t start = 0;
  for (size_t i = 0; i < all.size(); ++i) {
    if (all[i] != '\0') continue;
    out.push_back(all.substr(start, i - start));
    start = i + 1;
  }
  if (start < all.size()) out.push_back(all.substr(start));
  return out;
}

Result<void, std::string> relaunch(App& app) {
  std::vector<std::string> args = own_command_line();
  char exe[4096];
  ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) return fail(std::string("could not find the program to start again"));
  exe[n] = '\0';
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  if (argv.empty()) argv.push_back(exe);
  argv.push_back(nullptr);

  // The waiter holds the read end of a pipe whose write end dies with us;
  // end of file means this process is gone (and its single-instance socket
  // with it), so the new copy starts as the first instance.
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return fail(std::string("could not start again: ") + std::strerror(errno));
  pid_t pid = ::fork();
  if (pid < 0) {
    int e = errno;
    ::close(fds[0]);
    ::close(fds[1]);
    return fail(std::string("could not start again: ") + std::strerror(e));
  }
  if (pid == 0) {
    // Only async-signal-safe calls from here on.
    ::setsid();
    if (fds[0] != 3) {
      ::dup2(fds[0], 3);
    }
    ::syscall(SYS_close_range, 4u, ~0u, 0u);
    char c;
    while (true) {
      ssize_t r = ::read(3, &c, 1);
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) break;
    }
    ::close(3);
    ::execv(exe, argv.data());
    ::_exit(127);
  }
  ::close(fds[0]);  // the write end stays open until we exit
  app.exit(0);
  return {};
}

Addon process_addon() {
  Addon a;
  a.name = "process";
  a.commands["exit"] = addon::on_main([](Invocation& inv) -> Result<json, std::string> {
    auto code = opt_arg<int>(inv, "code");
    if (!code) return fail(code.error());
    inv.responder.resolve(nullptr);
    inv.app->exit(code->value_or(0));
    return json(nullptr);
  });
  a.commands["restart"] = addon::on_main([](Invocation& inv) -> Result<json, std::string> {
    inv.responder.resolve(nullptr);
    auto r = relaunch(*inv.app);
    if (!r) addon::log_line(r.error());
    return json(nullptr);
  });
  return a;
}

}  // namespace pw::fw

/*
 * Keeps one running instance per user: a later launch sends its arguments and working folder over
 * a Unix socket to the first one and exits. On init the add-on takes a file lock beside the
 * socket, tries forward_launch, and binds the socket through InstanceServer::listen only when no
 * instance answers, releasing the lock afterwards so two simultaneous launches cannot both become
 * first. The server thread reads one JSON message per connection from a peer of the same user and
 * answers "ok"; the receiver posts the launch to the main loop, where links for the configured
 * schemes go to DeepLinks before the handler runs.
 */
#include "framework/addons/single_instance.h"

#include <fcntl.h>
#include <glib.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "core/json_text.h"
#include "core/paths.h"
#include "framework/addons/common.h"
#include "framework/addons/deep_link.h"
#include "framework/addons/process.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace pw::fw {

namespace {

constexpr const char* kSocketName = "com.plexiwander.app.sock";
// Incoming launch messages above 1 MiB are dropped.
constexpr size_t kMaxMessage = 1 << 20;

// lstat does not follow a symbolic link; the folder must be a real directory owned by the
// effective user with no group or other permission bits.
bool private_dir_of_ours(const fs::path& dir) {
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) return false;
  return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
}

// sun_path must also hold the terminating NUL, so a path of sizeof sun_path bytes or more is
// refused; the zeroed struct leaves the rest empty.
bool fill_address(const fs::path& socket, sockaddr_un& addr) {
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  const std::string& s = socket.native();
  if (s.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, s.c_str(), s.size() + 1);
  return true;
}

// Once the timeout passes, recv and send fail, so a silent peer cannot hold the single serving
// thread.
void set_timeout(int fd, int seconds) {
  timeval tv{seconds, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

bool write_all(int fd, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    // MSG_NOSIGNAL turns a closed peer into an error instead of SIGPIPE; EINTR retries, and zero
    // or an error gives false.
    ssize_t n = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += size_t(n);
  }
  return true;
}

// Reads until the peer shuts its side; false past the limit or on a timeout.
bool read_all(int fd, std::string& out, size_t limit) {
  char buf[4096];
  for (;;) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    out.append(buf, size_t(n));
    if (out.size() > limit) return false;
  }
}

// The user check comes before anything is read, and the "ok" reply goes out before receive runs,
// so the sending launch can exit without waiting for it.
void serve_one(int client, const InstanceServer::Receiver& receive) {
  set_timeout(client, 2);
  auto uid = peer_uid(client);
  if (!uid || !peer_uid_allowed(*uid, ::geteuid())) {
    addon::log_line("a launch from another user was turned away");
    return;
  }
  std::string message;
  if (!read_all(client, message, kMaxMessage)) return;
  // Arguments and the folder are bytes: json_text keeps names that are not UTF-8.
  auto parsed = json_text::read(message);
  // Unparsable or non-object messages are dropped without a reply, which the sender's
  // forward_launch reports as Refused.
  if (!parsed || !parsed->is_object()) return;
  const json& j = *parsed;
  SecondLaunch launch;
  try {
    // value throws when a key is present with the wrong type; such a message is dropped the same
    // way.
    launch.args = j.value("args", std::vector<std::string>{});
    launch.cwd = j.value("cwd", std::string());
  } catch (const json::exception&) {
    return;
  }
  write_all(client, "ok\n");
  receive(std::move(launch));
}

}  // namespace

bool peer_uid_allowed(uid_t peer, uid_t self) { return peer == self; }

// SO_PEERCRED reports the credentials the peer had when it connected.
std::optional<uid_t> peer_uid(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred) return std::nullopt;
  return cred.uid;
}

// An empty path means no private folder was found; init then runs without a single instance.
fs::path instance_socket_path() {
  auto runtime = xdg_runtime_dir();
  if (runtime && private_dir_of_ours(*runtime)) return *runtime / kSocketName;
  if (auto t = private_temp_dir()) return *t / kSocketName;
  return {};
}

std::vector<std::string> launch_urls(const std::vector<std::string>& args, const std::vector<std::string>& schemes) {
  std::vector<std::string> with_file = schemes;
  with_file.push_back("file");
  // A launcher may hand local files of a %U entry over as plain paths.
  std::vector<std::string> as_urls;
  // Absolute paths become file URIs so the "file" scheme can match them; other arguments pass
  // unchanged, and a path g_filename_to_uri rejects is dropped.
  for (const auto& a : args) {
    if (a.empty() || a[0] != '/') {
      as_urls.push_back(a);
      continue;
    }
    gchar* uri = g_filename_to_uri(a.c_str(), nullptr, nullptr);
    if (uri) as_urls.push_back(uri);
    g_free(uri);
  }
  return scheme_links(as_urls, with_file);
}

Result<std::unique_ptr<InstanceServer>, std::string> InstanceServer::listen(const fs::path& socket) {
  sockaddr_un addr;
  if (!fill_address(socket, addr)) return fail("socket path too long: " + socket.string());
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail(std::string("socket: ") + std::strerror(errno));
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    int e = errno;
    if (e != EADDRINUSE) {
      ::close(fd);
      return fail("bind " + socket.string() + ": " + std::strerror(e));
    }
    // Someone answering there is a live instance; otherwise the file is stale.
    int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // A successful connect means a live listener; the probe is closed either way.
    bool alive = ::connect(probe, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(probe);
    if (alive) {
      ::close(fd);
      return fail("another instance listens on " + socket.string());
    }
    struct stat st {};
    // Removes only an actual socket at that path; lstat does not follow a link.
    if (::lstat(socket.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) ::unlink(socket.c_str());
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      e = errno;
      ::close(fd);
      return fail("bind " + socket.string() + ": " + std::strerror(e));
    }
  }
  ::chmod(socket.c_str(), 0600);
  if (::listen(fd, 8) != 0) {
    int e = errno;
    ::close(fd);
    return fail(std::string("listen: ") + std::strerror(e));
  }
  return std::unique_ptr<InstanceServer>(new InstanceServer(fd));
}

// Shutting the socket down makes the blocked accept4 fail, which ends the server thread.
InstanceServer::~InstanceServer() {
  ::shutdown(fd_, SHUT_RDWR);
}

void InstanceServer::start(Receiver receive) {
  // The thread copies the descriptor instead of using this, and serves connections one after
  // another.
  int fd = fd_;
  std::thread([fd, receive = std::move(receive)] {
    for (;;) {
      int client = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        return;  // the socket was shut down
      }
      serve_one(client, receive);
      ::close(client);
    }
  }).detach();
}

// NoInstance when nothing can be reached; Refused when the peer is another user or does not answer
// "ok".
Forward forward_launch(const fs::path& socket, const SecondLaunch& launch) {
  sockaddr_un addr;
  if (!fill_address(socket, addr)) return Forward::NoInstance;
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return Forward::NoInstance;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return Forward::NoInstance;
  }
  set_timeout(fd, 5);
  // The instance must be ours too: never hand our arguments to another user.
  auto uid = peer_uid(fd);
  if (!uid || !peer_uid_allowed(*uid, ::geteuid())) {
    ::close(fd);
    return Forward::Refused;
  }
  json j = {{"args", launch.args}, {"cwd", launch.cwd}};
  std::string reply;
  // Shutting the write side marks the end of the message, which lets the server's read_all return;
  // the reply may be at most 64 bytes.
  bool ok = write_all(fd, json_text::write(j)) && ::shutdown(fd, SHUT_WR) == 0 &&
            read_all(fd, reply, 64) && reply == "ok\n";
  ::close(fd);
  return ok ? Forward::Delivered : Forward::Refused;
}

Addon single_instance_addon(SecondLaunchHandler on_second_launch) {
  Addon a;
  a.name = "single-instance";
  a.init = [handler = std::move(on_second_launch)](App& app) -> Result<void, std::string> {
    fs::path socket = instance_socket_path();
    if (socket.empty()) {
      addon::log_line("no private folder for the single-instance socket; running without it");
      return {};
    }
    // One launch at a time decides who is first.
    fs::path lock_path = socket;
    lock_path.replace_extension(".lock");
    // O_NOFOLLOW refuses a link in place of the lock file; if the open fails, the launch goes on
    // unlocked.
    int lock = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lock >= 0) ::flock(lock, LOCK_EX);

    SecondLaunch me;
    me.args = own_command_line();
    // The first argument is the program itself and is not forwarded.
    if (!me.args.empty()) me.args.erase(me.args.begin());
    std::error_code ec;
    me.cwd = fs::current_path(ec).string();
    Forward f = forward_launch(socket, me);
    if (f == Forward::Delivered) {
      // _Exit skips the exit hooks and destructors of this second launch, so buffered output is
      // flushed by hand first.
      std::fflush(nullptr);
      std::_Exit(0);
    }
    if (f == Forward::Refused) {
      // The lock is freed and this launch runs as its own instance without listening.
      if (lock >= 0) ::close(lock);
      addon::log_line("the instance at " + socket.string() + " did not take this launch; running on our own");
      return {};
    }
    auto server = InstanceServer::listen(socket);
    // The lock is held until the socket is bound, so the next launch finds a listener to forward
    // to.
    if (lock >= 0) ::close(lock);
    if (!server) {
      addon::log_line("single instance not set up: " + server.error());
      return {};
    }
    App* ap = &app;
    std::vector<std::string> schemes = app.config().url_schemes;
    (*server)->start([ap, handler, schemes](SecondLaunch launch) {
      // URLs are built on the server thread, then filtered again for the app's schemes on the main
      // thread before DeepLinks gets them.
      launch.urls = launch_urls(launch.args, schemes);
      ap->post([ap, handler, schemes, launch = std::move(launch)] {
        auto links = scheme_links(launch.urls, schemes);
        if (!links.empty())
          if (auto dl = ap->states().get<DeepLinks>()) dl->set_current(links);
        if (handler) handler(*ap, launch);
      });
    });
    (*server).release();  // lives as long as the process
    return {};
  };
  return a;
}

}  // namespace pw::fw

// Single instance: a second launch hands its arguments to the running
// instance over a unix socket and ends at once.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"
#include "framework/app.h"

namespace pw::fw {

struct SecondLaunch {
  std::vector<std::string> args;  // without the program name
  std::string cwd;
  // Links of our URL schemes and file: URIs among the arguments, in order.
  // Empty means a plain launch: reopen.
  std::vector<std::string> urls;
};

// Called on the main thread of the running instance.
using SecondLaunchHandler = std::function<void(App&, const SecondLaunch&)>;

Addon single_instance_addon(SecondLaunchHandler on_second_launch);

// $XDG_RUNTIME_DIR/com.plexiwander.app.sock when that folder is ours and
// private, else the same name in the private temporary folder.
std::filesystem::path instance_socket_path();

// Only a peer of our own user may talk to us (SO_PEERCRED).
bool peer_uid_allowed(uid_t peer, uid_t self);
std::optional<uid_t> peer_uid(int fd);

// The arguments that a running instance acts on: links of our schemes and
// files, as file: URLs or absolute paths (answered as file: URLs).
std::vector<std::string> launch_urls(const std::vector<std::string>& args, const std::vector<std::string>& schemes);

// The socket side, kept apart from the add-on for tests.
class InstanceServer {
 public:
  using Receiver = std::function<void(SecondLaunch)>;
  // Binds `socket` (a stale one from a dead instance is replaced); fails
  // when another instance answers there.
  static Result<std::unique_ptr<InstanceServer>, std::string> listen(const std::filesystem::path& socket);
  ~InstanceServer();
  // Serves on a thread of its own; `receive` runs on that thread.
  void start(Receiver receive);
  int fd() const { return fd_; }

 private:
  explicit InstanceServer(int fd) : fd_(fd) {}
  int fd_;
};

enum class Forward { NoInstance, Delivered, Refused };
// Hands a launch to the instance listening on `socket`.
Forward forward_launch(const std::filesystem::path& socket, const SecondLaunch& launch);

}  // namespace pw::fw

/*
 * Tests the single-instance addon in five areas: the same-user check on a socket's peer, where the
 * socket lives, delivery of a second launch to a running one, replacement of a stale socket, and
 * refusal of another user. The last test covers which launch arguments become URLs. Server tests
 * follow one order: InstanceServer::listen on a path, start with a receiver, then forward_launch
 * from the client side. Inbox is the shared state between them. Its receiver runs on the server's
 * side and stores each SecondLaunch under a mutex, while the test thread blocks in wait_for until
 * enough have arrived or the limit passes.
 */
#include "framework/addons/single_instance.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "recording_app.h"

namespace fs = std::filesystem;
using pw::fw::Forward;
using pw::fw::InstanceServer;
using pw::fw::SecondLaunch;

namespace {

struct Inbox {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<SecondLaunch> got;
  // The lambda keeps a pointer to this Inbox, and each delivery wakes every waiter so wait_for can
  // recheck the count.
  InstanceServer::Receiver receiver() {
    return [this](SecondLaunch l) {
      std::lock_guard lock(mu);
      got.push_back(std::move(l));
      cv.notify_all();
    };
  }
  // Returns false if fewer than n launches arrived within the limit. The predicate also covers
  // deliveries made before the wait began.
  bool wait_for(size_t n, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, limit, [&] { return got.size() >= n; });
  }
};

// The first argument is the peer's uid and the second the server's own. Only equal ids pass, so a
// root server accepts no one else either.
TEST(SingleInstance, PeerMustBeTheSameUser) {
  EXPECT_TRUE(pw::fw::peer_uid_allowed(1000, 1000));
  EXPECT_FALSE(pw::fw::peer_uid_allowed(1001, 1000));
  EXPECT_FALSE(pw::fw::peer_uid_allowed(0, 1000));  // not even root
  EXPECT_FALSE(pw::fw::peer_uid_allowed(1000, 0));
  // Both ends of a socketpair belong to this process, so the peer uid read from one end must be
  // the effective uid.
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  EXPECT_EQ(pw::fw::peer_uid(pair[0]), ::geteuid());
  ::close(pair[0]);
  ::close(pair[1]);
}

// The socket goes under the test home's runtime folder while that folder is private.
TEST(SingleInstance, SocketLivesInAPrivateRuntimeFolder) {
  pw::test::TestHome th;
  EXPECT_EQ(pw::fw::instance_socket_path(), th.path() / "runtime" / "com.plexiwander.app.sock");
  // A runtime folder others can enter is not used.
  fs::permissions(th.path() / "runtime", fs::perms::all, fs::perm_options::replace);
  // Once the folder is made open to everyone (mode 0777), the path moves to another folder but
  // keeps the same file name.
  fs::path p = pw::fw::instance_socket_path();
  EXPECT_NE(p.parent_path(), th.path() / "runtime");
  EXPECT_EQ(p.filename(), "com.plexiwander.app.sock");
}

TEST(SingleInstance, SecondLaunchReachesTheFirst) {
  pw::test::TestHome th;
  fs::path sock = th.path() / "runtime" / "i.sock";
  // listen returns a value or an error text. The runtime folder is created by TestHome or by
  // listen itself, since the test makes none.
  auto server = InstanceServer::listen(sock);
  ASSERT_TRUE(server) << server.error();
  Inbox inbox;
  (*server)->start(inbox.receiver());

  // A second listen on the path of a live server fails instead of taking its socket.
  EXPECT_FALSE(InstanceServer::listen(sock)) << "a live instance keeps its socket";
  SecondLaunch l;
  // A name that is not UTF-8, as an argument and as the folder, arrives as its bytes.
  l.args = {"plexiwander://x", "file:///tmp/a%20b.png", "--flag", "/tmp/caf\xe9.jpg"};
  l.cwd = "/tmp/d\xe9j\xe0";
  // The arguments and the folder must arrive byte for byte, including the bytes that are not valid
  // UTF-8.
  EXPECT_EQ(pw::fw::forward_launch(sock, l), Forward::Delivered);
  ASSERT_TRUE(inbox.wait_for(1));
  EXPECT_EQ(inbox.got[0].args, l.args);
  EXPECT_EQ(inbox.got[0].cwd, l.cwd);
  // A path with no socket at all reports NoInstance, not a failure.
  EXPECT_EQ(pw::fw::forward_launch(th.path() / "runtime" / "none.sock", l), Forward::NoInstance);
}

TEST(SingleInstance, StaleSocketIsReplaced) {
  pw::test::TestHome th;
  fs::path sock = th.path() / "runtime" / "i.sock";
  {
    // Makes a socket file bound at the path but never listening, so any connect to it is refused.
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, sock.c_str());
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::close(fd);  // bound, never listened: what a crashed instance leaves
  }
  // A refused connection counts as no running instance.
  EXPECT_EQ(pw::fw::forward_launch(sock, {}), Forward::NoInstance);
  // listen must then remove the dead socket file and bind afresh.
  auto server = InstanceServer::listen(sock);
  EXPECT_TRUE(server) << (server ? "" : server.error());
}

// Runs only as root, since the child has to switch to uid and gid 65534 to act as another user.
TEST(SingleInstance, AnotherUserIsTurnedAway) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  pw::test::TestHome th;
  fs::path dir = th.path() / "shared";
  fs::create_directories(dir);
  // The folder and the home are opened to everyone so the other user can reach the socket.
  fs::permissions(dir, fs::perms::all, fs::perm_options::replace);
  fs::permissions(th.path(), fs::perms::all, fs::perm_options::replace);
  fs::path sock = dir / "i.sock";
  auto server = InstanceServer::listen(sock);
  ASSERT_TRUE(server);
  fs::permissions(sock, fs::perms::all, fs::perm_options::replace);  // only the peer check is left
  Inbox inbox;
  (*server)->start(inbox.receiver());

  SecondLaunch l;
  l.args = {"plexiwander://evil"};
  // The child drops its group before its user, since after setuid it could no longer change its
  // group. Exit code 90 marks a failed switch, and any other code is the Forward result of its
  // launch.
  pid_t pid = ::fork();
  if (pid == 0) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(90);
    ::_exit(int(pw::fw::forward_launch(sock, l)));
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  // Refused must come from the server's peer check, because every file permission on the way was
  // opened.
  EXPECT_EQ(WEXITSTATUS(status), int(Forward::Refused));
  // The server answered the child before it exited, so nothing is on its way.
  EXPECT_FALSE(inbox.wait_for(1, std::chrono::milliseconds(200)));
}

// launch_urls keeps links in the given scheme, matched without regard to case, and file URIs as
// they stand. It turns absolute paths into file URIs, percent-encoding bytes such as the space as
// %20. It drops options, relative paths, other schemes and plexiwanderx, which only starts with
// the scheme's name.
TEST(SingleInstance, ActsOnOurLinksAndFileUris) {
  std::vector<std::string> args = {"--automation", "plexiwander://x", "PlexiWander:open", "file:///tmp/a.png",
                                   "/tmp/plain photo.png", "relative.png", "https://example.org",
                                   "plexiwanderx://no", "/tmp/caf\xe9.jpg"};
  // Launchers may pass a %U entry's local files as paths.
  EXPECT_EQ(pw::fw::launch_urls(args, {"plexiwander"}),
            (std::vector<std::string>{"plexiwander://x", "PlexiWander:open", "file:///tmp/a.png",
                                      "file:///tmp/plain%20photo.png", "file:///tmp/caf%E9.jpg"}));
  // Arguments that are all options give an empty list.
  EXPECT_TRUE(pw::fw::launch_urls({"--automation"}, {"plexiwander"}).empty());
}

}  // namespace

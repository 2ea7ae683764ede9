// The whole chain as root against Debian's mirror: qpdf removed, then
// installed again through install_tool (setting up brew's helper first).
// It changes the machine for every other program, so it runs only where
// PW_TEST_INSTALL_REAL=1 asks for it (CI, alone on its machine), one at a
// time, and qpdf is put back whatever happens, also when the test is killed.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>

#include <gtest/gtest.h>

#include "brew_test_util.h"
#include "core/process.h"
#include "sidecar/tools_commands.h"

namespace fs = std::filesystem;
using namespace pw;
using pw::test::RecordingApp;
using pw::test::TestHome;

namespace {

bool installed(const std::string& package) {
  auto r = run_capture(Command("/usr/bin/dpkg-query", {"-W", "-f", "${db:Status-Status}", package}),
                       std::chrono::seconds(30));
  return r && r->out == "installed";
}

// apt waits for another apt run's lock instead of failing on it.
constexpr const char* kLockWait = "DPkg::Lock::Timeout=600";

Result<Captured, std::string> apt(std::vector<std::string> args) {
  args.insert(args.begin(), {"-o", kLockWait});
  Command cmd("/usr/bin/apt-get", std::move(args));
  cmd.setenv("DEBIAN_FRONTEND", "noninteractive");
  return run_capture(cmd, std::chrono::minutes(10));
}

struct Restore {
  bool helper_before;
  ~Restore() {
    if (!installed("qpdf")) (void)apt({"install", "-y", "-q", "--no-install-recommends", "qpdf"});
    if (!helper_before && installed("plexiwander-brew-helper"))
      (void)apt({"purge", "-y", "-q", "plexiwander-brew-helper"});
  }
};

// A process of its own session that outlives this one: when the returned
// descriptor closes (at exit, or when the test is killed) it puts qpdf back.
// It holds `lock` until then, so the next run waits for the restore.
int restore_when_gone(int lock) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return -1;
  static const char* script =
      "cat >/dev/null; "
      "[ \"$(dpkg-query -W -f '${db:Status-Status}' qpdf 2>/dev/null)\" = installed ] || "
      "DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 install -y -q "
      "--no-install-recommends qpdf >/dev/null 2>&1";
  pid_t pid = ::fork();
  if (pid == 0) {
    ::setsid();
    ::dup2(fds[0], 0);
    if (lock != 3) ::dup2(lock, 3);
    ::fcntl(3, F_SETFD, 0);  // kept across exec
    int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    ::dup2(null, 2);
    ::execl("/bin/sh", "sh", "-c", script, static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(fds[0]);
  if (pid < 0) {
    ::close(fds[1]);
    return -1;
  }
  return fds[1];
}

}  // namespace

TEST(InstallReal, QpdfThroughTheWholeChain) {
  const char* asked = std::getenv("PW_TEST_INSTALL_REAL");
  if (!asked || std::string(asked) != "1") {
    GTEST_SKIP() << "removes the machine's qpdf: runs only with PW_TEST_INSTALL_REAL=1 (CI sets it)";
  }
  if (::geteuid() != 0) {
    GTEST_SKIP() << "needs root (CI runs as root)";
  }
  // One run at a time on the machine, also across build folders.
  int lock = ::open("/run/lock/plexiwander-install-real.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(lock, 0);
  ASSERT_EQ(::flock(lock, LOCK_EX), 0);
  auto probe = apt({"install", "--reinstall", "--download-only", "-y", "-q", "qpdf"});
  if (!probe || !probe->status.success()) {
    GTEST_SKIP() << "apt cannot fetch qpdf from the mirror: " << (probe ? probe->err : probe.error());
  }

  int guard = restore_when_gone(lock);
  ASSERT_GE(guard, 0);
  Restore restore{installed("plexiwander-brew-helper")};
  if (restore.helper_before) {
    ASSERT_TRUE(apt({"purge", "-y", "-q", "plexiwander-brew-helper"}));
  }
  auto removed = apt({"remove", "-y", "-q", "qpdf"});
  ASSERT_TRUE(removed && removed->status.success());
  ASSERT_FALSE(installed("qpdf"));

  TestHome home;
  RecordingApp app(home.path());
  auto r = commands::install_tool(app, "qpdf");
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(installed("qpdf"));
  EXPECT_TRUE(installed("plexiwander-brew-helper"));

  std::vector<std::string> messages;
  for (auto& e : app.events_named("install-progress")) {
    EXPECT_EQ(e.payload["tool"], "qpdf");
    messages.push_back(e.payload["message"]);
  }
  auto has = [&](const std::string& m) { return std::find(messages.begin(), messages.end(), m) != messages.end(); };
  EXPECT_TRUE(has("Getting ready…"));
  EXPECT_TRUE(has("Waiting for your approval…"));
  EXPECT_TRUE(has("Finishing setup…"));
  EXPECT_TRUE(has("Preparing…"));
  EXPECT_TRUE(has("Installing…") || has("Finishing…"));
  EXPECT_EQ(app.events_named("install-progress").back().payload["stage"], "complete");
  EXPECT_EQ(messages.back(), "Installed via APT");

  auto tools = commands::check_all_tools(app);
  ASSERT_TRUE(tools);
  EXPECT_EQ((*tools)[5]["name"], "qpdf");
  EXPECT_EQ((*tools)[5]["available"], true);
  EXPECT_EQ((*tools)[5]["canUninstall"], true);
  EXPECT_TRUE(fs::is_symlink(app.data_dir() / "brew" / "bin" / "qpdf"));
}

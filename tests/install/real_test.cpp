// The whole chain as root against Debian's mirror: qpdf removed, then
// installed again through install_tool (setting up brew's helper first).
// qpdf is put back whatever happens.
#include <unistd.h>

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

Result<Captured, std::string> apt(std::vector<std::string> args) {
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

}  // namespace

TEST(InstallReal, QpdfThroughTheWholeChain) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "needs root (CI runs as root)";
  }
  auto probe = apt({"install", "--reinstall", "--download-only", "-y", "-q", "qpdf"});
  if (!probe || !probe->status.success()) {
    GTEST_SKIP() << "apt cannot fetch qpdf from the mirror: " << (probe ? probe->err : probe.error());
  }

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

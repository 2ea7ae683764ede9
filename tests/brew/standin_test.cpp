// The brew stand-in against fake dpkg-query, apt-cache and privileged side.
#include <gtest/gtest.h>

#include <sstream>

#include "brew_test_util.h"
#include "core/process.h"

namespace fs = std::filesystem;
using namespace pw;
using pw::test::OverrideDir;
using pw::test::read_file;
using pw::test::TestHome;
using pw::test::write_file;
using pw::test::write_script;

namespace {

// Puts dpkg-query and apt-cache in an OverrideDir. dpkg-query fails while the installed marker is
// missing and otherwise reports qpdf at the marker's content; apt-cache shows no installed version
// and candidate 11.9-1.
struct Fakes {
  explicit Fakes(const fs::path& root) : dir(root / "override") {
    std::string marker = (dir / "installed").string();
    write_script(dir / "dpkg-query",
                 "[ -e '" + marker + "' ] || exit 1\n"
                 "for p in \"$@\"; do [ \"$p\" = qpdf ] && printf 'qpdf\\tinstalled\\t%s\\n' \"$(cat '" + marker +
                     "')\"; done\nexit 0\n");
    write_script(dir / "apt-cache", "echo \"$2:\"; echo '  Installed: (none)'; echo '  Candidate: 11.9-1'\n");
  }
  // Writes the version dpkg-query reports, which also makes qpdf count as installed.
  void installed(const std::string& version) { write_file(dir / "installed", version); }
  OverrideDir dir;
};

// Runs the built brew engine with a 60 second limit; a run that could not start fails the test and
// yields a default Captured.
Captured brew(std::vector<std::string> args) {
  auto r = run_capture(Command((fs::path(PW_BINARY_DIR) / "engines" / "brew").string(), std::move(args)),
                       std::chrono::seconds(60));
  EXPECT_TRUE(r);
  return r ? *r : Captured{};
}

// Splits on newlines, without the line ends, so outputs compare line by line.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  std::string l;
  while (std::getline(in, l)) out.push_back(l);
  return out;
}

}  // namespace

// list --versions fails silently until the marker exists, then prints name and version. outdated
// --json=v2 pairs dpkg-query's installed version with apt-cache's candidate, with an empty casks
// array. A name outside the table gets a brew-style error.
TEST(BrewStandIn, ListVersionsAndOutdated) {
  TestHome home;
  Fakes fakes(home.path());
  auto absent = brew({"list", "--versions", "qpdf"});
  EXPECT_FALSE(absent.status.success());
  EXPECT_EQ(absent.out, "");
  fakes.installed("11.3.0-1");
  auto present = brew({"list", "--versions", "qpdf"});
  EXPECT_TRUE(present.status.success());
  EXPECT_EQ(present.out, "qpdf 11.3.0-1\n");

  auto outdated = brew({"outdated", "--json=v2"});
  ASSERT_TRUE(outdated.status.success());
  auto j = nlohmann::json::parse(outdated.out);
  ASSERT_EQ(j["formulae"].size(), 1u);
  EXPECT_EQ(j["formulae"][0]["name"], "qpdf");
  EXPECT_EQ(j["formulae"][0]["installed_versions"][0], "11.3.0-1");
  EXPECT_EQ(j["formulae"][0]["current_version"], "11.9-1");
  EXPECT_EQ(j["casks"], nlohmann::json::array());

  auto unknown = brew({"list", "--versions", "convert"});
  EXPECT_EQ(unknown.err, "Error: No available formula with the name \"convert\".\n");
}

// The helper's apt status lines are translated: dlstatus percentages become 72-column bars (50% is
// 36 marks), repeated identical Unpacking steps are shown once, and Configuring is shown as
// Setting up.
TEST(BrewStandIn, InstallTranscriptBecomesBrewLines) {
  TestHome home;
  Fakes fakes(home.path());
  // The privileged side as the helper speaks: apt's status lines on
  // standard output, apt's own text on standard error.
  write_script(fakes.dir / "brew-helper",
               "echo \"$*\" > '" + (fakes.dir / "helper-args").string() + "'\n"
               "echo 'Reading package lists...' >&2\n"
               "echo 'Need to get 2,000 kB of archives.' >&2\n"
               "echo 'dlstatus:1:50:Retrieving file 1 of 2'\n"
               // brew reads the status line while this script runs on: wait for it.
               "d=\"$XDG_CACHE_HOME/com.plexiwander.app/brew/downloads\"\n"
               "for i in $(seq 200); do [ -n \"$(ls \"$d\" 2>/dev/null)\" ] && break; sleep 0.05; done\n"
               "ls \"$d\" > '" + (fakes.dir / "partial").string() + "'\n"
               "echo 'dlstatus:2:100:Retrieving file 2 of 2'\n"
               "echo 'pmstatus:libqpdf29:10:Unpacking libqpdf29 (amd64)'\n"
               "echo 'pmstatus:qpdf:20:Unpacking qpdf (amd64)'\n"
               "echo 'pmstatus:qpdf:21:Unpacking qpdf (amd64)'\n"
               "echo 'pmstatus:qpdf:80:Configuring qpdf (amd64)'\n"
               "printf '11.9-1' > '" + (fakes.dir / "installed").string() + "'\n");
  // The helper is passed only the verb and package.
  auto r = brew({"install", "qpdf"});
  ASSERT_TRUE(r.status.success()) << r.err;
  EXPECT_EQ(read_file(fakes.dir / "helper-args"), "install qpdf\n");
  auto out = lines(r.out);
  std::vector<std::string> want = {
      "==> Fetching qpdf",
      std::string(36, '#') + " 50.0%",
      std::string(72, '#') + " 100.0%",
      "==> Pouring qpdf--11.9-1.deb",
      "==> Unpacking libqpdf29",
      "==> Unpacking qpdf",
      "==> Setting up qpdf",
      "==> Linking qpdf (1 executable)",
      "\xF0\x9F\x8D\xBA  qpdf 11.9-1 was successfully installed!",
  };
  // The transcript ends with a link step and the success line carrying the version.
  EXPECT_EQ(out, want);
  // The in-flight file was there during the download and is gone now.
  EXPECT_EQ(read_file(fakes.dir / "partial"), "qpdf--11.9-1.deb.incomplete\n");
  // Install leaves a symlink to /usr/bin/qpdf under the data home's brew/bin; uninstall --force
  // removes it.
  fs::path link = home.path() / "data" / "com.plexiwander.app" / "brew" / "bin" / "qpdf";
  EXPECT_EQ(fs::read_symlink(link), "/usr/bin/qpdf");
  // The download directory is emptied once the install ends.
  EXPECT_TRUE(fs::is_empty(home.path() / "cache" / "com.plexiwander.app" / "brew" / "downloads"));

  auto removed = brew({"uninstall", "--force", "qpdf"});
  EXPECT_TRUE(removed.status.success());
  EXPECT_FALSE(fs::is_symlink(link));
}

// Only the first E: line is kept, with its prefix turned to Error:, and stdout stops after the
// Fetching line.
TEST(BrewStandIn, FailuresEndWithOneErrorLine) {
  TestHome home;
  Fakes fakes(home.path());
  write_script(fakes.dir / "brew-helper",
               "echo 'Reading package lists...' >&2\n"
               "echo 'E: Unable to locate package qpdf' >&2\n"
               "echo 'E: second complaint' >&2\n"
               "exit 100\n");
  auto r = brew({"install", "qpdf"});
  EXPECT_FALSE(r.status.success());
  EXPECT_EQ(r.out, "==> Fetching qpdf\n");
  EXPECT_EQ(r.err, "Error: Unable to locate package qpdf\n");

  // pkexec in the override handles the privileged call; its exit 126 is reported as a dismissed
  // approval.
  write_script(fakes.dir / "pkexec", "exit 126\n");
  auto dismissed = brew({"install", "qpdf"});
  EXPECT_EQ(lines(dismissed.err).back(), "Error: The administrator's approval was dismissed.");

  fakes.installed("11.3.0-1");
  // The helper's own refusal text becomes the Error line, after an Uninstalling line naming the
  // installed version.
  write_script(fakes.dir / "pkexec", "echo 'E: Removing qpdf would also remove x; nothing was removed.' >&2; exit 1\n");
  auto refused = brew({"uninstall", "qpdf"});
  EXPECT_EQ(refused.out, "==> Uninstalling qpdf 11.3.0-1\n");
  EXPECT_EQ(refused.err, "Error: Removing qpdf would also remove x; nothing was removed.\n");
}

// The privileged helper's logic against a fake apt-get.
#include <gtest/gtest.h>

#include "brew_test_util.h"
#include "core/process.h"
#include "sidecar/install_minisign.h"

namespace fs = std::filesystem;
using namespace pw;
using pw::test::read_file;
using pw::test::TestHome;
using pw::test::write_file;
using pw::test::write_script;

namespace {

// Writes a fake apt-get under root and runs the testbed binary with that apt-get and root/work
// before the verb and name. The fake appends its arguments to calls, dumps its sorted environment
// to env, answers a -s simulation with the file plan, writes a status line to descriptor 3 and
// text to stdout, and adds same-package to calls when a .deb argument has the bytes of
// expected.deb.
struct Bed {
  explicit Bed(const fs::path& root) : root(root) {
    // Logs every call; `-s remove` answers with the plan in `plan`.
    apt = write_script(root / "apt-get",
                       "echo \"$*\" >> '" + (root / "calls").string() + "'\n"
                       "env | sort > '" + (root / "env").string() + "'\n"
                       "if [ \"$1\" = -s ]; then cat '" + (root / "plan").string() + "'; exit 0; fi\n"
                       "echo 'pmstatus:qpdf:50:Unpacking qpdf (amd64)' >&3\n"
                       "echo 'Setting up qpdf ...'\n"
                       "for a in \"$@\"; do case \"$a\" in *.deb) cmp -s \"$a\" '" + (root / "expected.deb").string() +
                           "' && echo same-package >> '" + (root / "calls").string() + "';; esac; done\n");
    fs::create_directories(root / "work");
  }
  Captured run(std::vector<std::string> args, std::string input = "") {
    std::vector<std::string> all{apt.string(), (root / "work").string()};
    all.insert(all.end(), args.begin(), args.end());
    Command cmd(PW_HELPER_TESTBED, all);
    // A variable the helper must not pass on; the env dump is searched for it.
    cmd.setenv("PW_SECRET", "must-not-leak");
    // Without input the shared runner is used directly; if it cannot run, a default Captured is
    // returned.
    if (input.empty()) {
      auto r = run_capture(cmd, std::chrono::seconds(30));
      return r ? *r : Captured{};
    }
    // Input goes to a fixed file that the shell below redirects into the testbed.
    fs::path in = write_file(root / "stdin", input);
    cmd.stdin_null = false;
    // The shared runner cannot feed input: go through a shell redirection
    // of a fixed file.
    Command sh("/bin/sh", {"-c", "exec \"$0\" \"$@\" < '" + in.string() + "'", PW_HELPER_TESTBED});
    // In the -c script the testbed path is $0 and these arguments become $@, so exec replaces the
    // shell with the testbed reading the file on stdin.
    sh.args.insert(sh.args.end(), all.begin(), all.end());
    // Carries PW_SECRET into this path too, so the leak check holds for runs with input.
    sh.env = cmd.env;
    auto r = run_capture(sh, std::chrono::seconds(30));
    return r ? *r : Captured{};
  }
  // Empty when apt-get never ran, which the refusal tests compare against.
  std::string calls() { return fs::exists(root / "calls") ? read_file(root / "calls") : ""; }
  fs::path root, apt;
};

// The options the helper puts before every real apt-get verb: status on descriptor 3, no pty, a
// 300 second lock wait and dpkg's confdef and confold choices.
const std::string kFixed = "-y -q -o APT::Status-Fd=3 -o Dpkg::Use-Pty=0 -o DPkg::Lock::Timeout=300 "
                           "-o Dpkg::Options::=--force-confdef -o Dpkg::Options::=--force-confold";

}  // namespace

// libreoffice expands to three packages. The fake's descriptor-3 line arrives on the helper's
// stdout and apt's stdout on its stderr; the environment apt-get saw lacks PW_SECRET and has a
// fixed PATH.
TEST(BrewHelper, InstallRunsAptWithFixedArgumentsAndEnvironment) {
  TestHome home;
  Bed bed(home.path());
  auto r = bed.run({"install", "libreoffice"});
  EXPECT_EQ(r.status.code, 0) << r.err;
  EXPECT_EQ(bed.calls(), kFixed + " install --no-install-recommends libreoffice-writer libreoffice-calc "
                                  "libreoffice-impress\n");
  EXPECT_EQ(r.out, "pmstatus:qpdf:50:Unpacking qpdf (amd64)\n");
  EXPECT_EQ(r.err, "Setting up qpdf ...\n");
  std::string env = read_file(home.path() / "env");
  EXPECT_EQ(env.find("PW_SECRET"), std::string::npos);
  EXPECT_NE(env.find("PATH=/usr/sbin:/usr/bin:/sbin:/bin"), std::string::npos);

  // upgrade runs as install with --only-upgrade.
  bed.run({"upgrade", "qpdf"});
  EXPECT_NE(bed.calls().find("install --no-install-recommends --only-upgrade qpdf"), std::string::npos);
}

// A name outside the table, an option-like name, an unknown verb, a missing name and an extra
// argument each exit non-zero with apt-get never called.
TEST(BrewHelper, RefusesAnythingOutsideTheTable) {
  TestHome home;
  Bed bed(home.path());
  for (std::vector<std::string> args : std::vector<std::vector<std::string>>{
           {"install", "bash"}, {"install", "-o"}, {"purge", "qpdf"}, {"install"}, {"install", "qpdf", "extra"}}) {
    auto r = bed.run(args);
    EXPECT_NE(r.status.code, 0);
  }
  EXPECT_EQ(bed.calls(), "");
}

// Removal first simulates with -s; a plan that also removes another package is refused naming it,
// and only a plan removing qpdf alone goes on to the real remove.
TEST(BrewHelper, RemovalThatTakesOtherPackagesIsRefused) {
  TestHome home;
  Bed bed(home.path());
  write_file(home.path() / "plan", "Remv qpdf [11.3.0-1]\nRemv libreoffice-core [4:7.4]\n");
  auto refused = bed.run({"remove", "qpdf"});
  EXPECT_NE(refused.status.code, 0);
  EXPECT_EQ(refused.err, "E: Removing qpdf would also remove libreoffice-core; nothing was removed.\n");
  EXPECT_EQ(bed.calls(), "-s -q remove qpdf\n");

  write_file(home.path() / "plan", "Remv qpdf [11.3.0-1]\n");
  // Clears the log so the second run's calls are compared alone.
  fs::remove(home.path() / "calls");
  auto allowed = bed.run({"remove", "qpdf"});
  EXPECT_EQ(allowed.status.code, 0) << allowed.err;
  EXPECT_EQ(bed.calls(), "-s -q remove qpdf\n" + kFixed + " remove qpdf\n");
}

// setup reads a 4-byte signature length, the signature, then the package from stdin; it checks the
// signature against PW_TESTBED_KEY, installs the package from a file under work by path, and
// leaves work empty afterwards.
TEST(BrewHelper, SetupInstallsItsOwnCheckedCopy) {
  TestHome home;
  Bed bed(home.path());
  auto [pk, sk] = minisign::generate_keypair();
  ::setenv("PW_TESTBED_KEY", minisign::encode_public_key(pk).c_str(), 1);
  std::string package = "!<arch>\nfake debian package";
  write_file(home.path() / "expected.deb", package);
  std::string sig = minisign::sign(sk, package, "file:x.deb");
  auto frame = [&](const std::string& s, const std::string& p) {
    std::string f;
    // Big-endian length, shifts 24, 16, 8, 0: a 300-byte signature gives bytes 0, 0, 1, 44.
    for (int shift = 24; shift >= 0; shift -= 8) f.push_back(static_cast<char>((s.size() >> shift) & 0xFF));
    return f + s + p;
  };
  auto good = bed.run({"setup"}, frame(sig, package));
  EXPECT_EQ(good.status.code, 0) << good.err;
  std::string calls = bed.calls();
  EXPECT_NE(calls.find(" install --no-install-recommends " + (home.path() / "work").string() + "/plexiwander-setup."),
            std::string::npos)
      << calls;
  // same-package shows the .deb handed to apt-get held exactly the signed bytes.
  EXPECT_NE(calls.find("same-package"), std::string::npos);
  EXPECT_TRUE(fs::is_empty(home.path() / "work"));

  fs::remove(home.path() / "calls");
  // One extra byte breaks the signature and apt-get is never called.
  auto tampered = bed.run({"setup"}, frame(sig, package + "!"));
  EXPECT_NE(tampered.status.code, 0);
  EXPECT_NE(tampered.err.find("signature is not valid"), std::string::npos);
  EXPECT_EQ(bed.calls(), "");
  ::unsetenv("PW_TESTBED_KEY");
}

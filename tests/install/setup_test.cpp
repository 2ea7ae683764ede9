/*
 * Tests the setup of a privileged helper package. os_supported gates the system, and pick_asset
 * chooses a .deb and its minisign signature from a release manifest. setup_with downloads the
 * package, checks its signature and hands the checked bytes to root through pkexec. Release builds
 * a loopback release under the test home with a fresh key pair, plus fake pkexec and brew scripts
 * in an override folder, so no network or root is used. The last test checks which program root
 * may start and that the fallback shell script rejects bytes other than the checked ones.
 */
#include <gtest/gtest.h>
#include <sodium.h>

#include <utility>

#include "brew_test_util.h"
#include "setup_key.h"
#include "sidecar/install_minisign.h"
#include "sidecar/install_setup.h"

namespace fs = std::filesystem;
using namespace pw;
namespace hs = pw::homebrew_setup;
using pw::test::OverrideDir;
using pw::test::read_file;
using pw::test::RecordingApp;
using pw::test::TestHome;
using pw::test::write_file;
using pw::test::write_script;

TEST(Setup, SupportedSystems) {
  struct Os { const char* text; bool ok; };
  // Debian 12 and 13 pass, as does a VERSION_CODENAME with no VERSION_ID and any system whose
  // ID_LIKE lists debian. Debian 11, other families and an empty file fail.
  const Os systems[] = {
      {"ID=debian\nVERSION_ID=\"12\"\n", true},
      {"ID=debian\nVERSION_ID=\"13\"\n", true},
      {"ID=debian\nVERSION_ID=\"11\"\n", false},
      {"ID=debian\nVERSION_CODENAME=trixie\n", true},
      {"ID=ubuntu\nID_LIKE=debian\nVERSION_ID=\"24.04\"\n", true},
      {"ID=linuxmint\nID_LIKE=\"ubuntu debian\"\n", true},
      {"ID=fedora\nVERSION_ID=40\n", false},
      {"", false},
  };
  for (auto& s : systems) EXPECT_EQ(hs::os_supported(s.text), s.ok) << s.text;
}

TEST(Setup, PicksTheFirstUsablePackage) {
  // a.tar.gz is not a .deb and one.deb's address is a number, so two.deb is the first usable
  // package. Its signature is found by name as two.deb.minisig, and its size comes from the
  // manifest.
  const char* manifest = R"({"assets":[
      {"name":"a.tar.gz","browser_download_url":"https://h/a.tar.gz"},
      {"name":"one.deb","browser_download_url":7},
      {"name":"two.deb","browser_download_url":"https://h/two.deb","size":10},
      {"name":"two.deb.minisig","browser_download_url":"https://h/two.deb.minisig"}]})";
  auto a = hs::pick_asset(manifest, "https://h/manifest.json");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->url, "https://h/two.deb");
  EXPECT_EQ(a->signature_url, "https://h/two.deb.minisig");
  EXPECT_EQ(a->size, 10ull);

  // A network manifest may name only https addresses.
  const char* plain = R"({"assets":[{"name":"p.deb","browser_download_url":"http://h/p.deb"},
                                    {"name":"p.deb.minisig","browser_download_url":"https://h/p.deb.minisig"}]})";
  // An http package address under an https manifest is refused even though its signature is https;
  // relative addresses are refused there as well.
  EXPECT_FALSE(hs::pick_asset(plain, "https://h/m.json"));
  const char* local = R"({"assets":[{"name":"p.deb","browser_download_url":"p.deb"},
                                    {"name":"p.deb.minisig","browser_download_url":"p.deb.minisig"}]})";
  EXPECT_FALSE(hs::pick_asset(local, "https://h/m.json"));
  auto beside = hs::pick_asset(local, "file:///opt/x/setup/manifest.json");
  ASSERT_TRUE(beside);
  EXPECT_EQ(beside->url, "file:///opt/x/setup/p.deb");
  EXPECT_FALSE(beside->size);
  // "../" that would leave the manifest's folder is refused, as are assets that are not an array
  // and text that is not JSON.
  EXPECT_FALSE(hs::pick_asset(R"({"assets":[{"name":"p.deb","browser_download_url":"../p.deb"},
      {"name":"p.deb.minisig","browser_download_url":"p.deb.minisig"}]})", "file:///m/manifest.json"));
  EXPECT_FALSE(hs::pick_asset(R"({"assets":{}})", "file:///m.json"));
  EXPECT_FALSE(hs::pick_asset("not json", "file:///m.json"));
}

TEST(Setup, ShippedPackageIsSignedWithTheBuildKey) {
  fs::path dir = fs::path(PW_BINARY_DIR) / "resources" / "setup";
  std::string manifest = read_file(dir / "manifest.json");
  auto asset = hs::pick_asset(manifest, "file://" + (dir / "manifest.json").string());
  ASSERT_TRUE(asset);
  auto key = minisign::parse_public_key(PW_SETUP_PUBLIC_KEY_TEXT);
  ASSERT_TRUE(key);
  std::string deb = read_file(asset->url.substr(7));
  EXPECT_EQ(asset->size, deb.size());
  EXPECT_TRUE(minisign::verify(*key, deb, read_file(asset->signature_url.substr(7))));
}

namespace {

// A loopback release: a signed package beside its manifest, a fake pkexec
// that keeps what it is given, a brew that appears once "installed".
struct Release {
  explicit Release(const fs::path& root) : root(root), dir(root / "override") {
    auto [pk, sk] = minisign::generate_keypair();
    config.public_key = minisign::encode_public_key(pk);
    secret = sk;
    fs::path release = root / "release";
    package = "!<arch>\ndebian-binary   fake";
    write_file(release / "helper.deb", package);
    write_file(release / "helper.deb.minisig", minisign::sign(sk, package, "file:helper.deb"));
    write_file(release / "manifest.json",
               R"({"assets":[{"name":"helper.deb","browser_download_url":"helper.deb","size":)" +
                   std::to_string(package.size()) +
                   R"(},{"name":"helper.deb.minisig","browser_download_url":"helper.deb.minisig"}]})");
    config.manifest_url = "file://" + (release / "manifest.json").string();
    config.os_release = write_file(root / "os-release", "ID=debian\nVERSION_ID=\"12\"\n");
    config.system_helper = root / "no-installed-helper";  // a first set-up
    // While brew.absent exists, brew counts as missing. The fake pkexec deletes it, and in
    // Failures a pkexec that leaves it gets "brew missing after install".
    write_file(dir / "brew.absent", "");
    write_script(dir / "brew", "[ \"$1\" = config ] && echo 'HOMEBREW_PREFIX: x'\n");
    pkexec(0);
  }
  // Rewrites the fake pkexec to store its arguments NUL-separated, save its standard input to
  // received, remove brew.absent and exit with code. Failures uses 126 and 127.
  void pkexec(int code) {
    write_script(dir / "pkexec", "printf '%s\\000' \"$@\" > '" + (root / "pkexec-args").string() + "'\ncat > '" +
                                     (root / "received").string() + "'\nrm -f '" + (dir / "brew.absent").string() +
                                     "'\nexit " + std::to_string(code) + "\n");
  }
  // What the fake pkexec was asked to run.
  std::vector<std::string> asked() const {
    std::vector<std::string> out;
    // Every argument ends in a NUL, so each one is pushed when its NUL is reached and nothing is
    // left in item at the end.
    std::string all = read_file(root / "pkexec-args"), item;
    for (char c : all) {
      if (c) item.push_back(c);
      else out.push_back(std::exchange(item, {}));
    }
    return out;
  }
  fs::path root;
  OverrideDir dir;
  hs::Config config;
  minisign::SecretKey secret;
  std::string package;
};

// Pairs each install-progress message with its progress value, which is -1 for the steps checked
// below that have no measured progress.
std::vector<std::pair<std::string, double>> events(const RecordingApp& app) {
  std::vector<std::pair<std::string, double>> out;
  for (auto& e : app.events_named("install-progress"))
    out.emplace_back(e.payload["message"], e.payload["progress"].get<double>());
  return out;
}

}  // namespace

TEST(Setup, GoodPackageReachesThePrivilegedHelper) {
  TestHome home;
  RecordingApp app(home.path());
  Release rel(home.path());
  auto r = hs::setup_with(app, "qpdf", rel.config);
  ASSERT_TRUE(r) << r.error();
  // A first set-up: no helper is installed, so root runs the system's shell
  // with a fixed script, and the checked bytes arrive on standard input.
  auto asked = rel.asked();
  // Six arguments: the shell, -c, the fixed script, the name it runs under as $0, the package's
  // SHA-256 in lowercase hex, and its byte length.
  ASSERT_EQ(asked.size(), 6u);
  EXPECT_EQ(asked[0], "/bin/sh");
  EXPECT_EQ(asked[1], "-c");
  EXPECT_EQ(asked[2], hs::kSetupScript);
  EXPECT_EQ(asked[3], "plexiwander-setup");
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(rel.package.data()), rel.package.size());
  char hex[2 * sizeof digest + 1];
  sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
  EXPECT_EQ(asked[4], hex);
  EXPECT_EQ(asked[5], std::to_string(rel.package.size()));
  EXPECT_EQ(read_file(home.path() / "received"), rel.package);
  auto ev = events(app);
  ASSERT_GE(ev.size(), 3u);
  // Progress is 1 for the first message and -1 for the approval wait and the last step.
  EXPECT_EQ(ev.front(), (std::pair<std::string, double>{"Getting ready…", 1}));
  EXPECT_EQ(ev[ev.size() - 2], (std::pair<std::string, double>{"Waiting for your approval…", -1}));
  EXPECT_EQ(ev.back(), (std::pair<std::string, double>{"Finishing setup…", -1}));
  // Every event carries the tool the setup was started for.
  for (auto& e : app.events_named("install-progress")) EXPECT_EQ(e.payload["tool"], "qpdf");
  // The download folder is gone.
  for (auto& e : fs::directory_iterator(home.path() / "tmp"))
    for (auto& f : fs::directory_iterator(e.path())) EXPECT_NE(f.path().filename().string().rfind("pw-setup-", 0), 0u);
}

TEST(Setup, Failures) {
  TestHome home;
  RecordingApp app(home.path());
  Release rel(home.path());

  // Tampered after signing: refused before anyone is asked for a password.
  write_file(home.path() / "release" / "helper.deb", rel.package + "x");
  // Both the changed package and a key other than the signer's stop at the signature check; the
  // absence of received shows pkexec never ran.
  EXPECT_EQ(hs::setup_with(app, "qpdf", rel.config).error(), "SETUP_FAILED: signature");
  EXPECT_FALSE(fs::exists(home.path() / "received"));
  auto other_key = rel.config;
  other_key.public_key = minisign::encode_public_key(minisign::generate_keypair().first);
  write_file(home.path() / "release" / "helper.deb", rel.package);
  EXPECT_EQ(hs::setup_with(app, "qpdf", other_key).error(), "SETUP_FAILED: signature");

  // pkexec exit 126 maps to SETUP_CANCELLED and 127 to SETUP_NOT_ADMIN, with nothing after the
  // colon.
  rel.pkexec(126);
  EXPECT_EQ(hs::setup_with(app, "qpdf", rel.config).error(), "SETUP_CANCELLED:");
  rel.pkexec(127);  // polkit said no
  EXPECT_EQ(hs::setup_with(app, "qpdf", rel.config).error(), "SETUP_NOT_ADMIN:");
  // brew.absent is put back because the earlier fake pkexec runs removed it. The failing script's
  // standard error then follows SETUP_FAILED.
  write_file(rel.dir / "brew.absent", "");
  write_script(rel.dir / "pkexec", "cat > /dev/null; echo 'dpkg: error processing archive' >&2; exit 1\n");
  EXPECT_EQ(hs::setup_with(app, "qpdf", rel.config).error(), "SETUP_FAILED: dpkg: error processing archive");

  // pkexec succeeds but leaves brew.absent, so setup_with's check for brew afterwards is what
  // fails.
  write_script(rel.dir / "pkexec", "cat > /dev/null; exit 0\n");
  EXPECT_EQ(hs::setup_with(app, "qpdf", rel.config).error(), "SETUP_FAILED: brew missing after install");

  auto missing = rel.config;
  missing.manifest_url = "file://" + (home.path() / "nowhere.json").string();
  EXPECT_EQ(hs::setup_with(app, "qpdf", missing).error(), "SETUP_FAILED: release lookup");
  // A missing manifest file and an unreachable http address give the same release lookup error.
  missing.manifest_url = "http://127.0.0.1:9/manifest.json";
  EXPECT_EQ(hs::setup_with(app, "qpdf", missing).error(), "SETUP_FAILED: release lookup");

  auto old = rel.config;
  old.os_release = write_file(home.path() / "old-os", "ID=debian\nVERSION_ID=\"11\"\n");
  // An os-release that os_supported refuses gives this error code.
  EXPECT_EQ(hs::setup_with(app, "qpdf", old).error(), "SETUP_OLD_MACOS:");
}

// Root runs nothing the user could have changed: the installed helper only
// when every part of its path is root's alone; otherwise the system shell,
// whose script installs nothing but the bytes whose digest it was given.
TEST(Setup, RootStartsOnlyRootOwnedCode) {
  TestHome home;
  // mine is an ordinary file in the user's own test home, so the chain from / to it is not root's
  // alone.
  const fs::path mine = write_file(home.path() / "engines" / "brew-helper", "#!/bin/sh\n");
  fs::create_symlink("/usr/bin/env", home.path() / "link");
  struct Case {
    fs::path path;
    bool root_owned;
  } cases[] = {
      {"/usr/bin/env", true},
      {"/usr/bin", false},  // not a file
      {mine, false},        // below a folder others may write to, or the user's own
      {home.path() / "link", false},
      {"usr/bin/env", false},
      {"/no/such/helper", false},
  };
  // Only /usr/bin/env passes. A folder, a symlink (even to a root-owned file), a relative path and
  // a missing path are all refused.
  for (const auto& c : cases) EXPECT_EQ(hs::root_owned_chain(c.path), c.root_owned) << c.path;

  Release rel(home.path());
  const std::string sig = "untrusted comment: x\n";
  // With a root-owned helper, root runs it with "setup". Standard input holds four leading bytes,
  // then the signature text, then the package bytes.
  auto installed = hs::privileged_setup_command(rel.package, sig, "/usr/bin/env");
  EXPECT_EQ(installed.args, (std::vector<std::string>{"/usr/bin/env", "setup"}));
  ASSERT_TRUE(installed.stdin_data);
  EXPECT_EQ(installed.stdin_data->substr(4, sig.size()), sig);
  EXPECT_EQ(installed.stdin_data->substr(4 + sig.size()), rel.package);
  // A helper the user could change is not run; the command falls back to /bin/sh with the fixed
  // script.
  auto writable = hs::privileged_setup_command(rel.package, sig, mine);
  EXPECT_EQ(writable.args.at(0), "/bin/sh");

  // The script refuses bytes that are not the checked ones, before apt, and
  // leaves no work folder behind.
  auto count_work = [] {
    int n = 0;
    for (auto& e : fs::directory_iterator("/var/tmp"))
      n += e.path().filename().string().rfind("plexiwander-setup.", 0) == 0;
    return n;
  };
  // Counts plexiwander-setup.* entries in /var/tmp before and after, so a work folder left behind
  // shows as a rise.
  const int before = count_work();
  // Runs the fallback command directly as the test user, without pkexec, with changed bytes on
  // standard input.
  Command script(writable.args.at(0), {writable.args.begin() + 1, writable.args.end()});
  std::string swapped = rel.package;
  // Flipping the low bit of the last byte keeps the length but changes the digest given in the
  // arguments, so only the digest check can catch it.
  swapped.back() ^= 1;
  script.stdin_data = swapped;
  auto ran = run_capture(script, std::chrono::seconds(30));
  ASSERT_TRUE(ran) << ran.error();
  EXPECT_FALSE(ran->status.success());
  EXPECT_EQ(ran->err, "E: the setup package is not the one whose signature was checked\n");
  EXPECT_EQ(count_work(), before);
}

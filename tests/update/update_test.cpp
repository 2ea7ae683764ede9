/*
 * Tests the updater against a loopback HTTPS server: SemVer parsing and ordering, pub date
 * formatting and feed URL building, then check_for_update and install_update driven through a
 * RecordingApp. The Updater fixture makes a test PKI, starts the server, generates a minisign
 * keypair, lays out an install root holding app-1.0.0 and a relative "current" symlink to it, and
 * registers UpdaterSettings that point at the server. publish serves a feed and a signed gzip'd
 * tar built by make_tarball. Tests check first, which leaves a pending update, and then install,
 * which uses it up. snapshot hashes the install tree so a refused install can be shown to leave it
 * exactly as it was.
 */
#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <sodium.h>

#include <filesystem>
#include <map>
#include <thread>

#include "https_server.h"
#include "sidecar/install_minisign.h"
#include "recording_app.h"
#include "update/commands.h"
#include "update/updater.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace pw::test {
namespace {

// Each case gives the expected sign of compare_semver(a, b). A leading "v" and "+build" metadata
// do not change the order, and under SemVer a numeric prerelease identifier sorts below an
// alphanumeric one, so "rc.1" beats "1".
TEST(SemVer, Ordering) {
  struct Case {
    const char *a, *b;
    int sign;
  };
  const Case cases[] = {
      {"1.0.0", "1.0.0", 0},          {"1.0.1", "1.0.0", 1},        {"1.10.0", "1.9.9", 1},
      {"2.0.0", "10.0.0", -1},        {"1.0.0-alpha", "1.0.0", -1}, {"1.0.0-alpha", "1.0.0-alpha.1", -1},
      {"1.0.0-alpha.1", "1.0.0-beta", -1}, {"1.0.0-beta.2", "1.0.0-beta.11", -1},
      {"1.0.0-rc.1", "1.0.0-1", 1},   {"v1.2.3", "1.2.3", 0},       {"1.2.3+build.5", "1.2.3", 0},
  };
  for (const auto& c : cases) {
    auto a = update::parse_semver(c.a), b = update::parse_semver(c.b);
    ASSERT_TRUE(a && b) << c.a << " " << c.b;
    int r = update::compare_semver(*a, *b);
    // (r > 0) - (r < 0) folds any magnitude to -1, 0 or 1, so compare_semver only has to get the
    // sign right; r = 7 gives 1 - 0 = 1.
    EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.a << " vs " << c.b;
  }
  // Every string here must fail to parse: too few or too many parts, a leading zero in a numeric
  // part or numeric prerelease, empty prerelease identifiers, characters outside SemVer's set such
  // as '/', '_' or a control byte, and a trailing space.
  for (const char* bad : {"", "1", "1.2", "1.2.3.4", "01.2.3", "1.2.x", "1.2.3-", "1.2.3-a..b", "1.2.3-01",
                          "1.2.3+a/b", "1.2.3+x_y", "1.2.3-a/b", "1.2.3 ", "1.2.3+\x01"})
    EXPECT_FALSE(update::parse_semver(bad)) << bad;
}

TEST(PubDate, Formatting) {
  // A "Z" becomes +00:00:00 and a missing fraction becomes ".0"; an offset gains seconds, so
  // -03:30 turns into -03:30:00 while the fraction .25 is kept as written.
  EXPECT_EQ(update::format_pub_date("2024-05-01T10:20:30Z"), "2024-05-01 10:20:30.0 +00:00:00");
  EXPECT_EQ(update::format_pub_date("2024-05-01T10:20:30.25-03:30"), "2024-05-01 10:20:30.25 -03:30:00");
  EXPECT_FALSE(update::format_pub_date("yesterday"));
}

TEST(FeedUrl, HttpsOnly) {
  update::Config cfg;
  cfg.target = "linux", cfg.arch = "x86_64", cfg.current_version = "1.8.0";
  cfg.endpoint_base = "https://updates.example.org/";
  // The trailing slash on the base is not doubled; target, arch and current_version follow
  // /api/updater/ in that order.
  EXPECT_EQ(update::feed_url(cfg).value(), "https://updates.example.org/api/updater/linux/x86_64/1.8.0");
  // Plain http, other schemes, non-URLs, the empty string and https with no host all give the same
  // error text.
  for (const char* bad : {"http://updates.example.org", "file:///etc", "not a url", "", "https://"}) {
    cfg.endpoint_base = bad;
    auto r = update::feed_url(cfg);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error(), "invalid endpoint URL");
  }
}

// A package is a gzip'd tar made here; entries: name -> content ("->x" makes
// a symlink to x).
std::string make_tarball(const std::map<std::string, std::string>& entries) {
  std::string out;
  // The archive is built wholly in memory: gzip filter over a pax tar, with each block handed to
  // the callback below.
  archive* a = archive_write_new();
  archive_write_add_filter_gzip(a);
  archive_write_set_format_pax_restricted(a);
  archive_write_open(
      a, &out, nullptr,
      +[](archive*, void* ud, const void* buf, size_t n) -> la_ssize_t {
        static_cast<std::string*>(ud)->append(static_cast<const char*>(buf), n);
        return static_cast<la_ssize_t>(n);
      },
      nullptr);
  for (const auto& [name, content] : entries) {
    archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, name.c_str());
    // rfind("->", 0) == 0 tests only the prefix, so "->/bin/sh" becomes a symlink whose target is
    // "/bin/sh" and which carries no data.
    if (content.rfind("->", 0) == 0) {
      archive_entry_set_filetype(e, AE_IFLNK);
      archive_entry_set_symlink(e, content.substr(2).c_str());
      archive_entry_set_perm(e, 0777);
      archive_write_header(a, e);
    } else {
      archive_entry_set_filetype(e, AE_IFREG);
      archive_entry_set_perm(e, 0755);
      // The size has to be set before the header is written, and the data follows the header.
      archive_entry_set_size(e, static_cast<la_int64_t>(content.size()));
      archive_write_header(a, e);
      archive_write_data(a, content.data(), content.size());
    }
    archive_entry_free(e);
  }
  // Closing flushes the gzip trailer, so `out` holds a complete package only after this call.
  archive_write_close(a);
  archive_write_free(a);
  return out;
}

// Every file and link under `root` with a hash of its content or target.
std::map<std::string, std::string> snapshot(const fs::path& root) {
  std::map<std::string, std::string> out;
  // recursive_directory_iterator does not follow directory symlinks by default, so "current" is
  // recorded once as a link and its target's files are not listed twice.
  for (auto& e : fs::recursive_directory_iterator(root)) {
    auto rel = fs::relative(e.path(), root).string();
    if (e.is_symlink()) {
      out[rel] = "link:" + fs::read_symlink(e.path()).string();
    } else if (e.is_regular_file()) {
      auto data = read_file(e.path());
      unsigned char h[crypto_generichash_BYTES];
      // Files are keyed by the raw BLAKE2b digest of their bytes, so two snapshots compare equal
      // only when paths, link targets and contents all match.
      crypto_generichash(h, sizeof h, reinterpret_cast<const unsigned char*>(data.data()), data.size(), nullptr, 0);
      out[rel] = std::string(reinterpret_cast<char*>(h), sizeof h);
    } else {
      out[rel] = "dir";
    }
  }
  return out;
}

class Updater : public ::testing::Test {
 protected:
  void SetUp() override {
    pki = make_test_pki(home.path() / "pki");
    server = std::make_unique<HttpsServer>(pki);
    keys = minisign::generate_keypair();
    root = home.path() / "install";
    fs::create_directories(root / "app-1.0.0");
    write_file(root / "app-1.0.0" / "plexiwander", "old build");
    // The target is relative, so "current" resolves inside root wherever root lies.
    fs::create_directory_symlink("app-1.0.0", root / "current");
    app = std::make_unique<RecordingApp>(home.path() / "app");
    auto s = std::make_shared<UpdaterSettings>();
    s->config.endpoint_base = server->base();
    s->config.public_key = minisign::encode_public_key(keys.first);
    s->config.current_version = "1.0.0";
    s->config.target = "linux";
    s->config.arch = "x86_64";
    s->config.install_root = root;
    s->config.launcher = "plexiwander";
    // The updater is given the test CA so it accepts the loopback server's certificate.
    s->config.ca_file = pki.ca_cert.string();
    settings = s;
    // The settings stay shared with the app, so a test can change settings->config after SetUp and
    // the next check or install sees the change.
    app->states().manage(s);
  }

  // Publishes `version` with a package signed by `signer`.
  // The signature names the version and file unless `comment` says otherwise.
  void publish(const std::string& version, const std::string& package, const minisign::SecretKey& signer,
               bool chunked = true, std::optional<std::string> comment = std::nullopt) {
    // By default the signed comment names pkg.tar.gz and the published version; the rollback tests
    // pass their own comment to break one or the other.
    std::string sig =
        minisign::sign(signer, package, comment.value_or("timestamp:0\tfile:pkg.tar.gz\tversion:" + version));
    json feed = {{"version", version},
                 {"notes", "Faster conversions"},
                 {"pub_date", "2024-05-01T10:20:30.5+02:00"},
                 {"platforms", {{"linux-x86_64", {{"url", server->base() + "/pkg.tar.gz"}, {"signature", sig}}}}}};
    server->route(kFeed, {200, {feed.dump()}, false});
    std::vector<std::string> parts;
    // The package is cut into 700-byte parts; a 1500-byte package gives 700, 700 and 100.
    for (std::size_t i = 0; i < package.size(); i += 700) parts.push_back(package.substr(i, 700));
    server->route("/pkg.tar.gz", {200, parts, chunked});
  }

  // Collects every message install_update emits. The callback always reports success, so an
  // install never stops because of it, and the result goes through the pointer so the messages are
  // returned even when the install fails.
  std::vector<json> run_install(Result<json, std::string>* result) {
    std::vector<json> msgs;
    *result = install_update([&](const json& m) -> Result<void, std::string> {
      msgs.push_back(m);
      return {};
    }, *app);
    return msgs;
  }

  // The path feed_url builds from the fixture's linux, x86_64 and 1.0.0.
  static constexpr const char* kFeed = "/api/updater/linux/x86_64/1.0.0";
  TestHome home;
  TestPki pki;
  std::unique_ptr<HttpsServer> server;
  std::pair<minisign::PublicKey, minisign::SecretKey> keys;
  fs::path root;
  std::unique_ptr<RecordingApp> app;
  std::shared_ptr<UpdaterSettings> settings;
};

TEST_F(Updater, NothingNewerGivesNull) {
  auto pkg = make_tarball({{"plexiwander", "x"}});
  // An equal version, an older one and a prerelease of the running version all count as nothing
  // newer.
  for (const char* v : {"1.0.0", "0.9.9", "1.0.0-rc.1"}) {
    publish(v, pkg, keys.second);
    auto r = check_for_update(*app);
    ASSERT_TRUE(r) << r.error();
    EXPECT_TRUE(r->is_null()) << v;
  }
}

TEST_F(Updater, NewerVersionGivesUpdateInfo) {
  publish("1.2.0", make_tarball({{"plexiwander", "x"}}), keys.second);
  auto r = check_for_update(*app);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, json::parse(
                R"({"version":"1.2.0","currentVersion":"1.0.0","notes":"Faster conversions","pubDate":"2024-05-01 10:20:30.5 +02:00:00"})"));
}

TEST_F(Updater, HttpFeedIsInvalidEndpoint) {
  settings->config.endpoint_base = "http://127.0.0.1:" + std::to_string(server->port());
  auto r = check_for_update(*app);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "invalid endpoint URL");
  // The http base is refused before any connection is made, so the server never sees the feed
  // request.
  EXPECT_EQ(server->hits(kFeed), 0);
}

TEST_F(Updater, SecondCheckWhileOneRunsIsInProgress) {
  publish("1.2.0", make_tarball({{"plexiwander", "x"}}), keys.second);
  // The gate holds the first check inside its feed request; wait_for_request makes sure it is
  // underway before the second check starts, and release comes only after the second has returned.
  // Releasing earlier would let the first finish and the second would then succeed.
  server->gate(kFeed);
  Result<json, std::string> first = json();
  std::thread t([&] { first = check_for_update(*app); });
  server->wait_for_request(kFeed);
  auto second = check_for_update(*app);
  server->release(kFeed);
  t.join();
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), "another update operation is already in progress");
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ((*first)["version"], "1.2.0");
}

TEST_F(Updater, InstallWithoutCheckHasNothingPending) {
  Result<json, std::string> r = json();
  auto msgs = run_install(&r);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "no pending update to install");
  EXPECT_TRUE(msgs.empty());
}

TEST_F(Updater, GoodUpdateStreamsEventsAndSwitchesCurrent) {
  std::string big(5000, 'n');
  // Fills 5000 bytes with letters picked by (i * 7919) % 26; for i = 1 that is 7919 - 26 * 304 =
  // 15, the letter 'p'.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + (i * 7919) % 26);
  auto pkg = make_tarball({{"plexiwander", "new build"}, {"lib/data.bin", big}});
  publish("1.2.0", pkg, keys.second);
  ASSERT_TRUE(check_for_update(*app));
  Result<json, std::string> r = json();
  auto msgs = run_install(&r);
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(r->is_null());

  // At least started, one progress and finished.
  ASSERT_GE(msgs.size(), 3u);
  EXPECT_EQ(msgs.front()["event"], "started");
  // The package is served chunked, so no length is known when the download starts.
  EXPECT_TRUE(msgs.front()["data"]["contentLength"].is_null());
  EXPECT_EQ(msgs.back(), json({{"event", "finished"}}));
  std::size_t total = 0;
  // Every message between the first and the last is progress, and their chunkLength values must
  // add up to the whole package size.
  for (std::size_t i = 1; i + 1 < msgs.size(); ++i) {
    ASSERT_EQ(msgs[i]["event"], "progress") << i;
    total += msgs[i]["data"]["chunkLength"].get<std::size_t>();
  }
  EXPECT_EQ(total, pkg.size());

  // "current" now points at a new copy, still by a relative path, and the old copy is left in
  // place.
  auto target = fs::read_symlink(root / "current");
  EXPECT_NE(target, fs::path("app-1.0.0"));
  EXPECT_TRUE(target.is_relative());
  EXPECT_EQ(read_file(root / "current" / "plexiwander"), "new build");
  EXPECT_EQ(read_file(root / "current" / "lib" / "data.bin"), big);
  EXPECT_EQ(read_file(root / "app-1.0.0" / "plexiwander"), "old build");
  EXPECT_EQ(update::relaunch_argv(settings->config), std::vector<std::string>{(root / "current/plexiwander").string()});
  // Login starts the new copy, not the one still running.
  EXPECT_EQ(update::launch_program(settings->config, root / "app-1.0.0" / "plexiwander"), root / "current/plexiwander");
  update::Config packaged = settings->config;  // a copy no self-update manages
  // With an install root that does not hold the given program, launch_program returns that path
  // unchanged.
  packaged.install_root = home.path() / "usr";
  EXPECT_EQ(update::launch_program(packaged, "/usr/bin/plexiwander"), fs::path("/usr/bin/plexiwander"));

  // The pending update was used up.
  auto again = run_install(&r);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "no pending update to install");
}

TEST_F(Updater, AnnouncedLengthReachesStarted) {
  auto pkg = make_tarball({{"plexiwander", "new build"}});
  // Served unchunked, the package carries a Content-Length that must reach the started event.
  publish("1.2.0", pkg, keys.second, /*chunked=*/false);
  ASSERT_TRUE(check_for_update(*app));
  Result<json, std::string> r = json();
  auto msgs = run_install(&r);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(msgs.front()["data"]["contentLength"], pkg.size());
}

TEST_F(Updater, MissingPackageIs404) {
  publish("1.2.0", make_tarball({{"plexiwander", "x"}}), keys.second);
  // The 404 replaces the package route after publish; the check still succeeds because it fetches
  // only the feed.
  server->route("/pkg.tar.gz", {404, {"gone"}, false});
  ASSERT_TRUE(check_for_update(*app));
  auto before = snapshot(root);
  Result<json, std::string> r = json();
  auto msgs = run_install(&r);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Download request failed with status: 404");
  EXPECT_TRUE(msgs.empty());
  EXPECT_EQ(snapshot(root), before);
}

TEST_F(Updater, RejectedPackagesLeaveInstallUntouched) {
  auto other = minisign::generate_keypair();
  struct Case {
    const char* what;
    std::map<std::string, std::string> entries;
    bool wrong_key;
    const char* error_part;
  };
  // Each case yields a package the install must refuse: a signature from another key, a
  // parent-relative or absolute entry path, or a symlink entry.
  const Case cases[] = {
      {"signed by another key", {{"plexiwander", "evil"}}, true, "signature"},
      {"parent path", {{"../escape", "evil"}}, false, "unsafe path"},
      {"absolute path", {{"/tmp/pw-abs-escape", "evil"}}, false, "unsafe path"},
      {"symlink", {{"plexiwander", "->/bin/sh"}}, false, "unsupported entry"},
  };
  for (const auto& c : cases) {
    publish("1.2.0", make_tarball(c.entries), c.wrong_key ? other.second : keys.second);
    ASSERT_TRUE(check_for_update(*app)) << c.what;
    auto before = snapshot(root);
    Result<json, std::string> r = json();
    run_install(&r);
    ASSERT_FALSE(r) << c.what;
    // Only a piece of the error text is matched, so the message can carry details such as the
    // entry name.
    EXPECT_NE(r.error().find(c.error_part), std::string::npos) << c.what << ": " << r.error();
    EXPECT_EQ(snapshot(root), before) << c.what;
    // Checks the place next to root where "../escape" would land if it were unpacked inside root.
    EXPECT_FALSE(fs::exists(root.parent_path() / "escape")) << c.what;
  }
}

// A signed package that unpacks to more than the bound is refused whole.
TEST_F(Updater, PackageUnpackingPastTheBoundLeavesInstallUntouched) {
  // 1 << 20 is 1,048,576 bytes; the two files of 600 << 10 = 614,400 bytes each make 1,228,800,
  // over the bound although each alone fits.
  settings->config.max_unpacked_bytes = 1 << 20;
  publish("1.2.0", make_tarball({{"plexiwander", "new build"}, {"lib/a.bin", std::string(600 << 10, 'a')},
                                 {"lib/b.bin", std::string(600 << 10, 'b')}}),
          keys.second);
  ASSERT_TRUE(check_for_update(*app));
  auto before = snapshot(root);
  Result<json, std::string> r = json();
  run_install(&r);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "update package unpacks to more than 1 MiB");
  EXPECT_EQ(snapshot(root), before);
}

// Each update removes the copies earlier updates left, never the one it
// switched to, nor a copy installed otherwise.
TEST_F(Updater, OldCopiesGoOnceANewerOneIsCurrent) {
  // Sorted names of root's direct entries.
  auto copies = [&] {
    std::vector<std::string> out;
    for (auto& e : fs::directory_iterator(root)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  };
  for (const char* version : {"1.2.0", "1.3.0", "1.4.0"}) {
    publish(version, make_tarball({{"plexiwander", std::string("build ") + version}}), keys.second);
    ASSERT_TRUE(check_for_update(*app)) << version;
    Result<json, std::string> r = json();
    run_install(&r);
    ASSERT_TRUE(r) << r.error();
    auto now = copies();
    ASSERT_EQ(now.size(), 3u) << version;  // app-1.0.0, current and the new copy
    EXPECT_EQ(now[0], "app-1.0.0");
    EXPECT_EQ(now[1], "current");
    // The third name is the copy "current" points at, so exactly one new copy is kept after each
    // update.
    EXPECT_EQ(now[2], fs::read_symlink(root / "current").string());
    EXPECT_EQ(read_file(root / "current" / "plexiwander"), std::string("build ") + version);
  }
}

// An old package signed long ago, offered as "99.0.0" by a feed: the
// version under the signature is what counts.
TEST_F(Updater, RollbacksAndBadVersionTextsLeaveInstallUntouched) {
  auto pkg = make_tarball({{"plexiwander", "old but signed"}});
  struct Case {
    const char* what;
    std::string feed_version;
    std::optional<std::string> comment;
    std::string error;
  } cases[] = {
      {"rollback", "99.0.0", "timestamp:0\tfile:pkg.tar.gz\tversion:0.9.0",
       "the update is signed as version 0.9.0, not the offered 99.0.0"},
      {"no version signed", "99.0.0", "timestamp:0\tfile:pkg.tar.gz", "the update's signature names no version"},
      {"another file", "1.2.0", "timestamp:0\tfile:other.tar.gz\tversion:1.2.0",
       "the update is signed as other.tar.gz, not the offered pkg.tar.gz"},
  };
  for (const auto& c : cases) {
    // The feed offers c.feed_version while the signature names what c.comment says; only the
    // signature decides.
    publish(c.feed_version, pkg, keys.second, true, c.comment);
    ASSERT_TRUE(check_for_update(*app)) << c.what;
    auto before = snapshot(root);
    Result<json, std::string> r = json();
    run_install(&r);
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error(), c.error) << c.what;
    EXPECT_EQ(snapshot(root), before) << c.what;
  }

  // A signed package no newer than the running copy, handed to install directly.
  update::Release same;
  same.version = "1.0.0";
  same.url = server->base() + "/pkg.tar.gz";
  same.signature = minisign::sign(keys.second, pkg, "file:pkg.tar.gz\tversion:1.0.0");
  write_file(home.path() / "pkg.tar.gz", pkg);
  auto before = snapshot(root);
  // install is called directly with a downloaded file, which skips the check's own comparison, so
  // the version rule must hold inside install too.
  auto r = update::install(settings->config, same, home.path() / "pkg.tar.gz");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "the update 1.0.0 is not newer than the running version 1.0.0");
  EXPECT_EQ(snapshot(root), before);

  // A version text outside SemVer's characters never gets as far as a folder name.
  publish("1.2.3+a/b", pkg, keys.second);
  auto bad = check_for_update(*app);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "invalid version in the update feed: 1.2.3+a/b");
  EXPECT_EQ(snapshot(root), before);
}

TEST_F(Updater, SecondInstallWhileOneRunsIsInProgress) {
  publish("1.2.0", make_tarball({{"plexiwander", "new build"}}), keys.second);
  ASSERT_TRUE(check_for_update(*app));
  // Same gate pattern as the second check, but on the package download, so the first install is
  // running when the second starts.
  server->gate("/pkg.tar.gz");
  Result<json, std::string> first = json();
  std::thread t([&] { run_install(&first); });
  server->wait_for_request("/pkg.tar.gz");
  Result<json, std::string> second = json();
  auto msgs = run_install(&second);
  server->release("/pkg.tar.gz");
  t.join();
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), "another update operation is already in progress");
  EXPECT_TRUE(msgs.empty());
  ASSERT_TRUE(first) << first.error();
}

// An installed copy leaves updates to the package manager: neither command
// reaches the feed or the package, and the install root stays as it was.
TEST_F(Updater, PackageManagedCopyNeverUpdatesItself) {
  const std::string managed = "this copy of Plexiwander is updated by the package manager that installed it";
  publish("1.2.0", make_tarball({{"plexiwander", "new build"}}), keys.second);
  ASSERT_TRUE(check_for_update(*app));  // found while self-managed: pending
  auto before = snapshot(root);
  // The update found above is still pending; marking the copy managed must stop install from using
  // it.
  settings->config.package_managed = true;
  auto check = check_for_update(*app);
  ASSERT_FALSE(check);
  EXPECT_EQ(check.error(), managed);
  Result<json, std::string> r = json();
  auto msgs = run_install(&r);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), managed);
  EXPECT_TRUE(msgs.empty());
  // The one feed hit is the check made before the copy was marked managed; the refused check
  // fetches nothing.
  EXPECT_EQ(server->hits(kFeed), 1);
  EXPECT_EQ(server->hits("/pkg.tar.gz"), 0);
  EXPECT_EQ(snapshot(root), before);
}

TEST(UpdaterConfig, PackageManagedFollowsTheInstalledMark) {
  TestHome home;
  fs::path exe_dir = home.path() / "lib" / "plexiwander";
  fs::create_directories(exe_dir / "resources");
  EXPECT_FALSE(update::default_config(exe_dir).package_managed);
  // Writing the mark file next to the executable is what makes default_config treat the copy as
  // package-managed.
  write_file(exe_dir / update::kPackageManagedMark, "managed\n");
  EXPECT_TRUE(update::default_config(exe_dir).package_managed);
}

}  // namespace
}  // namespace pw::test

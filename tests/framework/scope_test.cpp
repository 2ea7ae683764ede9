/*
 * Tests local file serving. parse_range turns a Range header into one byte span. PathScope decides
 * which paths may be read, judging each path after links and ".." are resolved. The fixture builds
 * a home with a Documents root, a secret file outside it and links that lead out of it.
 * serve_asset_file joins the two: it takes a percent-encoded or plain path, checks it against the
 * scope and answers 200, 206, 403 or 416. The last tests build scopes from the app config and XDG
 * user folders.
 */
#include <gtest/gtest.h>

#include "framework/config.h"
#include "framework/scope.h"
#include "recording_app.h"

using namespace pw::fw;
namespace fs = std::filesystem;

TEST(RangeHeader, Parsing) {
  // Worked cases on a 1000-byte file. The suffix "-100" gives the last 100 bytes, 900–999, and an
  // end past the file is clamped to 999. Only the first of several ranges is used. A start at or
  // past the size, or an empty suffix, is Unsatisfiable. A reversed, non-numeric, other-unit or
  // overflowing range is None.
  struct Case {
    const char* header;
    uint64_t size;
    RangeParse result;
    uint64_t start, end;
  } cases[] = {
      {"bytes=0-99", 1000, RangeParse::Ok, 0, 99},
      {"bytes=100-", 1000, RangeParse::Ok, 100, 999},
      {"bytes=-100", 1000, RangeParse::Ok, 900, 999},
      {"bytes=-5000", 1000, RangeParse::Ok, 0, 999},
      {"bytes=900-5000", 1000, RangeParse::Ok, 900, 999},
      {"bytes=0-0,10-20", 1000, RangeParse::Ok, 0, 0},
      {" bytes=1-2 ", 1000, RangeParse::Ok, 1, 2},
      {"bytes=1000-", 1000, RangeParse::Unsatisfiable, 0, 0},
      {"bytes=-0", 1000, RangeParse::Unsatisfiable, 0, 0},
      {"bytes=5-2", 1000, RangeParse::None, 0, 0},
      {"bytes=a-b", 1000, RangeParse::None, 0, 0},
      {"items=0-1", 1000, RangeParse::None, 0, 0},
      {"bytes=99999999999999999999-", 1000, RangeParse::None, 0, 0},
  };
  for (const auto& c : cases) {
    ByteRange r;
    EXPECT_EQ(parse_range(c.header, c.size, r), c.result) << c.header;
    // start and end are compared only for Ok; for other results r is not looked at.
    if (c.result == RangeParse::Ok) {
      EXPECT_EQ(r.start, c.start) << c.header;
      EXPECT_EQ(r.end, c.end) << c.header;
    }
  }
}

// Each test gets its own home; in.bin holds 1000 'a' then 1000 'b', so a range crossing offset
// 1000 shows which half each byte came from.
class ScopeTest : public ::testing::Test {
 protected:
  pw::test::TestHome home;
  fs::path docs = home.path() / "Documents";
  PathScope scope;
  void SetUp() override {
    pw::test::write_file(docs / "in.bin", std::string(1000, 'a') + std::string(1000, 'b'));
    pw::test::write_file(home.path() / ".ssh" / "x", "secret");
    pw::test::write_file(home.path() / "outside.txt", "outside");
    fs::create_directories(docs / "sub");
    // link.txt and dirlink sit inside Documents but point out of it, so a check on the written
    // path alone would let them through.
    fs::create_symlink(home.path() / "outside.txt", docs / "link.txt");
    fs::create_directory_symlink(home.path() / ".ssh", docs / "dirlink");
    // $NOPE has no entry in the variable map, so that pattern sits beside the good one with an
    // unknown variable.
    scope.add_patterns({"$DOCUMENT/**", "$NOPE/**"}, {{"DOCUMENT", docs}});
  }
  // Encodes only '/' as %2F behind a leading '/'; /h/Documents/in.bin becomes
  // /%2Fh%2FDocuments%2Fin.bin.
  static std::string url(const fs::path& p) {
    std::string out = "/";
    for (char c : p.string()) out += c == '/' ? std::string("%2F") : std::string(1, c);
    return out;
  }
};

TEST_F(ScopeTest, ChecksCanonicalPaths) {
  EXPECT_TRUE(scope.allows(docs / "in.bin"));
  EXPECT_TRUE(scope.allows(docs / "sub"));
  // The ".." and link cases are refused because their resolved paths lie outside Documents; a
  // relative path and a path that does not exist are refused as well.
  EXPECT_FALSE(scope.allows(docs / ".." / ".ssh" / "x"));
  EXPECT_FALSE(scope.allows(docs / "link.txt"));
  EXPECT_FALSE(scope.allows(docs / "dirlink" / "x"));
  EXPECT_FALSE(scope.allows(home.path() / "outside.txt"));
  EXPECT_FALSE(scope.allows("Documents/in.bin"));
  EXPECT_FALSE(scope.allows(docs / "missing"));
  // A folder with the scope's name as a prefix is not inside it.
  fs::create_directories(home.path() / "Documents2");
  pw::test::write_file(home.path() / "Documents2" / "y", "y");
  EXPECT_FALSE(scope.allows(home.path() / "Documents2" / "y"));
  // Paths added at run time (a dropped file) join the scope, alone.
  scope.allow(home.path() / "outside.txt");
  EXPECT_TRUE(scope.allows(home.path() / "outside.txt"));
  // link.txt resolves to the file just allowed, so it passes now; the allow covers that one file,
  // not its folder or .ssh.
  EXPECT_TRUE(scope.allows(docs / "link.txt"));
  EXPECT_FALSE(scope.allows(home.path() / ".ssh" / "x"));
}

TEST_F(ScopeTest, DeniedFoldersStayOutWhateverAllowsThem) {
  pw::test::write_file(docs / "tools" / "ffmpeg" / "ffmpeg", "#!/bin/sh\n");
  scope.allow(docs / "tools" / "ffmpeg" / "ffmpeg");
  scope.deny(docs / "tools" / "ffmpeg");
  scope.deny(docs / "tools" / "brew");  // not made yet
  fs::create_directories(docs / "tools" / "brew" / "bin");
  EXPECT_FALSE(scope.allows(docs / "tools" / "ffmpeg" / "ffmpeg"));
  EXPECT_FALSE(scope.allows(docs / "tools" / "ffmpeg"));
  EXPECT_FALSE(scope.allows(docs / "tools" / "brew" / "bin"));
  EXPECT_TRUE(scope.allows(docs / "tools"));
  EXPECT_TRUE(scope.allows(docs / "in.bin"));
}

TEST_F(ScopeTest, ServesFilesAndRanges) {
  SchemeResponse whole = serve_asset_file(scope, url(docs / "in.bin"), std::nullopt);
  EXPECT_EQ(whole.status, 200);
  ASSERT_TRUE(whole.stream_file);
  EXPECT_EQ(whole.stream_length, 2000u);

  // Bytes 995–1004 straddle the a/b boundary at 1000, giving five of each. The 206 reply carries
  // its data in body, while the 200 reply above streams the file.
  SchemeResponse part = serve_asset_file(scope, url(docs / "in.bin"), "bytes=995-1004");
  EXPECT_EQ(part.status, 206);
  EXPECT_EQ(part.body, "aaaaabbbbb");
  bool has_range = false;
  for (auto& [k, v] : part.headers)
    if (k == "Content-Range") has_range = v == "bytes 995-1004/2000";
  EXPECT_TRUE(has_range);

  // A start past the 2000-byte file is Unsatisfiable, answered 416.
  EXPECT_EQ(serve_asset_file(scope, url(docs / "in.bin"), "bytes=5000-").status, 416);

  // Escapes, links, a folder, a missing file and a path outside the scope all get the same 403.
  for (const fs::path& p : {docs / ".." / ".ssh" / "x", docs / "link.txt", docs / "sub", docs / "none",
                            home.path() / "outside.txt"}) {
    EXPECT_EQ(serve_asset_file(scope, url(p), std::nullopt).status, 403) << p;
  }
  // The plain (not encoded) form works too.
  EXPECT_EQ(serve_asset_file(scope, (docs / "in.bin").string(), std::nullopt).status, 200);
}

// xdg-user-dirs writes a disabled folder as "$HOME/": the scopes built from
// it must not open the home folder, and a dropped home folder must not either.
TEST(ScopeRoots, DisabledXdgFolderDoesNotOpenHome) {
  pw::test::TestHome th;
  const fs::path home = fs::path(std::getenv("HOME"));
  pw::test::write_file(home / ".ssh" / "x", "secret");
  pw::test::write_file(home / "Documents" / "a.txt", "a");
  // DOWNLOAD is written as "$HOME/", DESKTOP as "$HOME" and MUSIC as "$HOME/..", the home folder
  // and its parent, while DOCUMENTS names a real folder.
  pw::test::write_file(fs::path(std::getenv("XDG_CONFIG_HOME")) / "user-dirs.dirs",
                       "XDG_DOWNLOAD_DIR=\"$HOME/\"\nXDG_DESKTOP_DIR=\"$HOME\"\nXDG_MUSIC_DIR=\"$HOME/..\"\n"
                       "XDG_DOCUMENTS_DIR=\"$HOME/Documents\"\n");
  const AppConfig config = make_app_config();
  auto vars = scope_variables(config.identifier);
  // The variable keeps the home path; it is the scope built from it that must refuse home.
  EXPECT_EQ(vars["DOWNLOAD"], home);

  PathScope asset, files;
  asset.add_patterns(config.asset_scope, vars);
  files.add_patterns(config.fs_scope, vars);
  for (const PathScope* s : {&asset, &files}) {
    EXPECT_TRUE(s->allows(home / "Documents" / "a.txt"));
    EXPECT_FALSE(s->allows(home / ".ssh" / "x"));
    // Neither scope opens home or anything in it outside Documents, although DOWNLOAD and DESKTOP
    // point at home.
    EXPECT_FALSE(s->allows(home));
  }
  std::string secret = "/";
  for (char c : (home / ".ssh" / "x").string()) secret += c == '/' ? std::string("%2F") : std::string(1, c);
  EXPECT_EQ(serve_asset_file(asset, secret, std::nullopt).status, 403);

  // Run-time additions keep the rule: a file of the home folder may join, the folder not.
  EXPECT_FALSE(asset.allow(home));
  EXPECT_FALSE(asset.allow("/"));
  EXPECT_FALSE(asset.allows(home / ".ssh" / "x"));
  EXPECT_TRUE(asset.allow(home / ".ssh" / "x"));
  EXPECT_TRUE(asset.allows(home / ".ssh" / "x"));
}

// A user folder made after start joins the scope without a restart; one that
// appears as a link to the home folder still does not open it.
TEST(ScopeRoots, FoldersMadeAfterStartJoin) {
  pw::test::TestHome th;
  const fs::path home = fs::path(std::getenv("HOME"));
  pw::test::write_file(home / ".ssh" / "x", "secret");
  PathScope scope;
  scope.add_patterns({"$PICTURE/**", "$DOCUMENT/**"}, {{"PICTURE", home / "Pictures"}, {"DOCUMENT", home / "Documents"}});
  // shot.png does not exist yet and is refused; once written, the same scope allows it without new
  // patterns.
  EXPECT_FALSE(scope.allows(home / "Pictures" / "shot.png"));

  pw::test::write_file(home / "Pictures" / "shot.png", "png");
  // Documents is made a link to home, so the DOCUMENT root resolves to home; .ssh/x must stay
  // refused by either path.
  fs::create_directory_symlink(home, home / "Documents");
  EXPECT_TRUE(scope.allows(home / "Pictures" / "shot.png"));
  EXPECT_FALSE(scope.allows(home / "Documents" / ".ssh" / "x"));
  EXPECT_FALSE(scope.allows(home / ".ssh" / "x"));
}

#include "framework/addons/file_scope.h"

#include <gtest/gtest.h>

#include "recording_app.h"

namespace fs = std::filesystem;
using pw::fw::FileScope;
using pw::fw::PathNeed;

namespace {

struct ScopeFixture : ::testing::Test {
  pw::test::TestHome th;
  fs::path home = th.path() / "home";
  FileScope scope;

  void SetUp() override {
    fs::create_directories(home / "Documents" / "sub");
    fs::create_directories(home / ".ssh");
    pw::test::write_file(home / "Documents" / "a.txt", "a");
    pw::test::write_file(home / ".ssh" / "x", "secret");
    pw::test::write_file(home / "outside.txt", "out");
    fs::create_symlink(home / "outside.txt", home / "Documents" / "link.txt");
    fs::create_symlink(home / ".ssh", home / "Documents" / "dirlink");
    fs::create_symlink(home / "Documents" / "gone", home / "Documents" / "dangling");
    scope.add_roots({home / "Documents"}, home);
  }
};

TEST_F(ScopeFixture, ChecksCanonicalPaths) {
  const std::string d = (home / "Documents").string();
  struct Case {
    std::string path;
    PathNeed need;
    bool allowed;
  } cases[] = {
      {d + "/a.txt", PathNeed::Existing, true},
      {d + "/sub/../a.txt", PathNeed::Existing, true},
      {d + "/new.txt", PathNeed::Target, true},
      {d + "/sub/deep/er", PathNeed::Tree, true},
      {std::string("rel/a.txt"), PathNeed::Existing, false},
      {std::string("Documents/a.txt"), PathNeed::Target, false},
      {d + "/../.ssh/x", PathNeed::Existing, false},
      {d + "/../.ssh/new", PathNeed::Target, false},
      {d + "/link.txt", PathNeed::Existing, false},   // a link out of the scope
      {d + "/dirlink/x", PathNeed::Existing, false},  // through a linked folder
      {d + "/dirlink/new", PathNeed::Target, false},
      {d + "/dangling", PathNeed::Target, false},     // writing through a dangling link
      {d + "/missing/../../.ssh/x", PathNeed::Tree, false},
      {d + "/no-folder/new.txt", PathNeed::Target, false},
      {home.string(), PathNeed::Existing, false},
      {"/", PathNeed::Existing, false},
      {d + "/a.txt" + std::string(1, '\0') + "/../../.ssh/x", PathNeed::Existing, false},
  };
  for (const auto& c : cases) {
    auto r = scope.check(c.path, c.need);
    EXPECT_EQ(bool(r), c.allowed) << c.path << (r ? "" : " -> " + r.error());
  }
}

TEST_F(ScopeFixture, RefusalsSayWhy) {
  EXPECT_EQ(scope.check(std::string("a\0b", 3), PathNeed::Existing).error(), "path contains a NUL byte");
  EXPECT_EQ(scope.check("x/y", PathNeed::Existing).error(), "path must be absolute: x/y");
  std::string secret = (home / "Documents" / ".." / ".ssh" / "x").string();
  EXPECT_EQ(scope.check(secret, PathNeed::Existing).error(), "path not allowed by the file scope: " + secret);
  // A missing file outside answers like an existing one: nothing leaks.
  std::string none = (home / ".ssh" / "none").string();
  EXPECT_EQ(scope.check(none, PathNeed::Existing).error(), "path not allowed by the file scope: " + none);
  auto canon = scope.check((home / "Documents" / "sub" / ".." / "a.txt").string(), PathNeed::Existing);
  ASSERT_TRUE(canon);
  EXPECT_EQ(*canon, fs::canonical(home / "Documents" / "a.txt"));
}

TEST_F(ScopeFixture, RootsThatHoldHomeAreLeftOut) {
  FileScope s;
  auto skipped = s.add_roots({home, fs::path("/"), home.parent_path(), home / "Documents"}, home);
  EXPECT_EQ(skipped.size(), 3u);
  EXPECT_FALSE(s.check((home / "outside.txt").string(), PathNeed::Existing));
  EXPECT_FALSE(s.check("/etc/passwd", PathNeed::Existing));
  EXPECT_TRUE(s.check((home / "Documents" / "a.txt").string(), PathNeed::Existing));
  // An extra scope that would admit all of HOME does not reopen it.
  s.set_extra([](const fs::path&) { return true; });
  EXPECT_FALSE(s.check((home / ".ssh" / "x").string(), PathNeed::Existing));
  // With "/" among the configured roots the extra scope is polluted everywhere.
  EXPECT_FALSE(s.check("/etc/hostname", PathNeed::Existing));

  FileScope only_home;
  only_home.add_roots({home}, home);
  only_home.set_extra([&](const fs::path& p) { return p == fs::canonical(home / "outside.txt") || p == fs::path("/etc"); });
  EXPECT_FALSE(only_home.check((home / "outside.txt").string(), PathNeed::Existing));
  EXPECT_TRUE(only_home.check("/etc/pw-addons-new-file", PathNeed::Target));
}

// A user folder made after start joins without a restart; one that appears
// as a link to the home folder is left out like a configured one.
TEST_F(ScopeFixture, RootsMadeAfterStartJoin) {
  FileScope s;
  s.add_roots({home / "Pictures", home / "Desktop"}, home);
  s.set_extra([](const fs::path&) { return true; });
  const std::string shot = (home / "Pictures" / "shot.png").string();
  EXPECT_FALSE(s.check(shot, PathNeed::Target));

  fs::create_directories(home / "Pictures");
  fs::create_directory_symlink(home, home / "Desktop");
  EXPECT_TRUE(s.check(shot, PathNeed::Target));
  EXPECT_TRUE(s.permit(shot, pw::fw::PathUse::Write));
  EXPECT_FALSE(s.check((home / "Desktop" / ".ssh" / "x").string(), PathNeed::Existing));
}

TEST_F(ScopeFixture, PickedFilesJoinButHomeDoesNot) {
  EXPECT_FALSE(scope.allow(home, home));
  EXPECT_FALSE(scope.allow("/", home));
  EXPECT_TRUE(scope.allow(home / "outside.txt", home));
  EXPECT_TRUE(scope.check((home / "outside.txt").string(), PathNeed::Existing));
  EXPECT_FALSE(scope.check((home / ".ssh" / "x").string(), PathNeed::Existing));
  // A save dialog may name a file that does not exist yet.
  EXPECT_TRUE(scope.allow(home / "saved.pdf", home));
  EXPECT_TRUE(scope.check((home / "saved.pdf").string(), PathNeed::Target));
}

TEST(UnsafeRoot, HomeAndAboveOnly) {
  EXPECT_TRUE(pw::fw::unsafe_scope_root("/", "/home/u"));
  EXPECT_TRUE(pw::fw::unsafe_scope_root("/home", "/home/u"));
  EXPECT_TRUE(pw::fw::unsafe_scope_root("/home/u", "/home/u"));
  EXPECT_FALSE(pw::fw::unsafe_scope_root("/home/u/Documents", "/home/u"));
  EXPECT_FALSE(pw::fw::unsafe_scope_root("/home/user2", "/home/u"));
  EXPECT_TRUE(pw::fw::unsafe_scope_root("/", ""));
}

}  // namespace

namespace {

TEST_F(ScopeFixture, CommandsUsePathsAsInputsOutputsAndFolders) {
  using pw::fw::PathUse;
  // A file dropped from a folder outside the scope.
  fs::create_directories(home / "projects");
  pw::test::write_file(home / "projects" / "chosen.png", "png");
  pw::test::write_file(home / "projects" / "other.jpg", "not chosen");
  ASSERT_TRUE(scope.allow(home / "projects" / "chosen.png", home));
  const std::string d = (home / "Documents").string(), p = (home / "projects").string();
  const std::string planned = p + "/chosen.jpg";  // what a conversion of chosen.png to JPEG plans
  struct Case {
    std::string path;
    PathUse use;
    bool allowed;
    std::optional<std::string> planned = std::nullopt;
  } cases[] = {
      {d + "/a.txt", PathUse::Read, true},
      {d + "/missing.png", PathUse::Read, true},  // the command says it is missing
      {(home / ".ssh" / "x").string(), PathUse::Read, false},
      {(home / ".ssh" / "none").string(), PathUse::Read, false},
      {p + "/chosen.png", PathUse::Read, true},
      {p + "/other.jpg", PathUse::Read, false},
      {d + "/a.txt", PathUse::Write, true},
      {(home / ".ssh" / "x").string(), PathUse::Write, false},
      {(home / ".ssh" / "new").string(), PathUse::Write, false},
      {p + "/chosen.jpg", PathUse::Write, true, planned},  // the planned output beside the chosen file
      {p + "/chosen.jpg", PathUse::Write, false},          // a command that plans none writes only in the scope
      {p + "/.bash_profile", PathUse::Write, false, planned},
      {p + "/chosen.webp", PathUse::Write, false, planned},
      {p + "/.chosen.jpg", PathUse::Write, false, p + "/.chosen.jpg"},  // never a hidden file
      {p + "/other.jpg", PathUse::Write, false, p + "/other.jpg"},      // never replaces a file nobody chose
      {p + "/sub/new.jpg", PathUse::Write, false, p + "/sub/new.jpg"},
      {d + "/sub", PathUse::Folder, true},
      {p, PathUse::Folder, true},                  // the folder of the chosen file
      {home.string(), PathUse::Folder, false},
      {(home / ".ssh").string(), PathUse::Folder, false},
      {"relative/a.txt", PathUse::Read, false},
  };
  for (const auto& c : cases) {
    auto r = scope.permit(c.path, c.use, c.planned);
    EXPECT_EQ(bool(r), c.allowed) << c.path << " use " << int(c.use) << (r ? "" : " -> " + r.error());
  }
  EXPECT_EQ(scope.permit((home / ".ssh" / "x").string(), PathUse::Write).error(),
            "path not allowed by the file scope: " + (home / ".ssh" / "x").string());
  // Files the framework admitted (drops) count as chosen too.
  FileScope only_extra;
  only_extra.set_extra([&](const fs::path& c) { return c == fs::canonical(home / "projects" / "other.jpg"); });
  only_extra.set_extra_file_folders([&](const fs::path& dir) { return dir == fs::canonical(home / "projects"); });
  EXPECT_TRUE(only_extra.permit(p + "/other.png", PathUse::Write, p + "/other.png"));
  EXPECT_TRUE(only_extra.permit(p, PathUse::Folder));
  EXPECT_FALSE(only_extra.permit(p + "/chosen.png", PathUse::Read));
}

// The folders tool lookup runs programs from: nothing below them, also a
// folder not made yet, is admitted for any use, whatever else admits it.
TEST_F(ScopeFixture, DeniedFoldersAdmitNothing) {
  using pw::fw::PathUse;
  const fs::path data = home / "Documents" / "app";
  fs::create_directories(data / "ffmpeg");
  pw::test::write_file(data / "ffmpeg" / "ffmpeg", "#!/bin/sh\n");
  pw::test::write_file(data / "settings.json", "{}");
  ASSERT_TRUE(scope.allow(data / "ffmpeg" / "ffmpeg", home));  // even a chosen file there
  scope.set_extra([](const fs::path&) { return true; });
  scope.set_extra_file_folders([](const fs::path&) { return true; });
  scope.deny(data / "ffmpeg");
  scope.deny(data / "brew");
  for (const fs::path& p : {data / "ffmpeg", data / "ffmpeg" / "ffmpeg", data / "ffmpeg" / "new", data / "brew",
                            data / "brew" / "bin" / "ffmpeg", data / "x" / ".." / "brew" / "bin"}) {
    for (auto use : {PathUse::Read, PathUse::Write, PathUse::Folder})
      EXPECT_FALSE(scope.permit(p.string(), use)) << p << " use " << int(use);
    for (auto need : {PathNeed::Existing, PathNeed::Target, PathNeed::Tree})
      EXPECT_FALSE(scope.check(p.string(), need)) << p << " need " << int(need);
  }
  EXPECT_TRUE(scope.check((data / "settings.json").string(), PathNeed::Existing));
  EXPECT_TRUE(scope.check((data / "brewing").string(), PathNeed::Target));
}

// The application's own licence texts: opened and read, never written.
TEST_F(ScopeFixture, ReadOnlyFoldersAreInputsOnly) {
  using pw::fw::PathUse;
  const fs::path licences = th.path() / "app" / "resources" / "licenses";
  pw::test::write_file(licences / "index.txt", "index");
  scope.add_read_only(licences);
  scope.add_read_only(th.path() / "app" / "missing");  // skipped
  EXPECT_TRUE(scope.permit(licences.string(), PathUse::Read));
  EXPECT_TRUE(scope.permit((licences / "index.txt").string(), PathUse::Read));
  EXPECT_FALSE(scope.permit((licences / "index.txt").string(), PathUse::Write));
  EXPECT_FALSE(scope.permit((licences / "new.txt").string(), PathUse::Write));
  EXPECT_FALSE(scope.permit(licences.string(), PathUse::Folder));
  EXPECT_FALSE(scope.permit((licences / ".." / "index.txt").string(), PathUse::Read));
  EXPECT_FALSE(scope.permit((th.path() / "app" / "resources").string(), PathUse::Read));
  // Not a scope root: the fs add-on's own reads stay inside the user's folders.
  EXPECT_FALSE(scope.check((licences / "index.txt").string(), pw::fw::PathNeed::Existing));
}

}  // namespace

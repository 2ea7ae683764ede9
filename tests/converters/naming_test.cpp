// Output names, collisions, the same-file rule and a full folder.
#include "converters/naming.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "recording_app.h"

namespace fs = std::filesystem;

namespace pw {
namespace {

// SetUp creates the work folder so that planned names point into a folder that already exists.
class NamingTest : public testing::Test {
 protected:
  test::TestHome home;
  fs::path dir = home.path() / "work";
  void SetUp() override { fs::create_directories(dir); }
  // Creates a file holding "x" only to occupy that name.
  fs::path touch(const std::string& name) { return test::write_file(dir / name, "x"); }
  // Builds a request with just the input and the format set, leaving every other field at its
  // default.
  ConvertRequest request(const std::string& input, const std::string& format) {
    ConvertRequest r;
    r.input_path = input;
    r.output_format = format;
    return r;
  }
  // On error this records a failure and returns an empty string, so the caller's comparison fails
  // as well.
  std::string planned(const ConvertRequest& r) {
    auto p = plan_output_path(r);
    EXPECT_TRUE(p.ok()) << p.error().text();
    return p.ok() ? p.value() : std::string();
  }
};

// The output name is the input stem plus the new extension. If that name is taken, it becomes the
// first free _1, _2 and so on. auto_overwrite returns the plain name even when it exists, and a
// folder occupies a name just as a file does.
TEST_F(NamingTest, NextFreeName) {
  touch("photo.heic");
  auto r = request((dir / "photo.heic").string(), "jpg");
  EXPECT_EQ(planned(r), (dir / "photo.jpg").string());
  touch("photo.jpg");
  EXPECT_EQ(planned(r), (dir / "photo_1.jpg").string());  // photo_1.jpg after photo.jpg
  touch("photo_1.jpg");
  EXPECT_EQ(planned(r), (dir / "photo_2.jpg").string());
  r.auto_overwrite = true;
  EXPECT_EQ(planned(r), (dir / "photo.jpg").string());
  r.auto_overwrite = false;
  fs::create_directories(dir / "photo_2.jpg");  // a folder counts too
  EXPECT_EQ(planned(r), (dir / "photo_3.jpg").string());
}

// An archive is named for what it is: a gzip-compressed tar is ".tar.gz"
// (gunzip leaves "tree.tar"), and ".tar" of the input's name goes.
TEST_F(NamingTest, ArchivesAreNamedForWhatTheyAre) {
  // Each row holds the input with the target format, then the expected name; the second string of
  // each row's second pair is empty and unused. gz or gzip output gets ".tar.gz". ".tar.gz",
  // ".tgz" and ".TAR.BZ2" inputs lose their whole archive tail, while "notes.tar.txt" keeps ".tar"
  // because ".txt" is not a compression tail.
  const std::pair<std::string, std::string> cases[][2] = {
      {{"tree.zip", "gz"}, {"tree.tar.gz", ""}},
      {{"tree.tar.gz", "zip"}, {"tree.zip", ""}},
      {{"tree.TAR.BZ2", "gz"}, {"tree.tar.gz", ""}},
      {{"tree.tar.gz", "tar"}, {"tree.tar", ""}},
      {{"tree.tgz", "zip"}, {"tree.zip", ""}},
      {{"tree.tar", "gzip"}, {"tree.tar.gz", ""}},
      {{"notes.tar.txt", "pdf"}, {"notes.tar.pdf", ""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c[0].first + " -> " + c[0].second);
    EXPECT_EQ(planned(request((dir / c[0].first).string(), c[0].second)), (dir / c[1].first).string());
  }
  touch("tree.tar.gz");
  // The number goes before the last dot, giving "tree.tar_1.gz" and not "tree_1.tar.gz".
  EXPECT_EQ(planned(request((dir / "tree.zip").string(), "gz")), (dir / "tree.tar_1.gz").string());
}

// With output_dir set, collisions are checked in that folder: its existing photo.jpg leads to
// photo_1.jpg. A photo_1.jpg in the input's folder changes nothing.
TEST_F(NamingTest, OutputDirTakesTheOutputAndTheCollisionStep) {
  fs::path out = home.path() / "out";
  test::write_file(out / "photo.jpg", "x");
  auto r = request((dir / "photo.heic").string(), "jpg");
  r.output_dir = out.string();
  EXPECT_EQ(planned(r), (out / "photo_1.jpg").string());
  touch("photo_1.jpg");  // the input's folder does not matter
  EXPECT_EQ(planned(r), (out / "photo_1.jpg").string());
}

// Holds one row: the unit repeated count times to form the stem, and the byte length the stem must
// be cut to.
struct StemCase {
  const char* what;
  std::string unit;
  size_t count;
  size_t expected_bytes;
};

// Stems are cut to at most 200 bytes without splitting a multibyte sequence. 100 three-byte units
// make 300 bytes: 66 units end at 198 and a 67th would end at 201, so the cut is at 198. 75
// four-byte units are cut to 50 units, which is 200 bytes.
TEST_F(NamingTest, StemsCutAt200BytesOnACharacterBoundary) {
  const StemCase cases[] = {
      {"one-byte", "a", 300, 200},
      {"two-byte", "\xC3\xA9", 150, 200},
      {"three-byte", "\xE2\x82\xAC", 100, 198},
      {"four-byte", "\xF0\x9F\x98\x80", 75, 200},
      {"exactly 200", "b", 200, 200},
      {"199", "c", 199, 199},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string stem;
    for (size_t i = 0; i < c.count; ++i) stem += c.unit;
    auto r = request((dir / (stem + ".heic")).string(), "png");
    std::string out = planned(r);
    std::string expected_stem = stem.substr(0, c.expected_bytes);
    EXPECT_EQ(out, (dir / (expected_stem + ".png")).string());
  }
}

// An explicit output_path skips the collision step. Only its stem is shortened to 200 bytes: it
// keeps its own extension, takes output_format's when it has none, and a relative name stays
// relative.
TEST_F(NamingTest, OutputPathIsUsedAsGiven) {
  touch("in.png");
  fs::path given = touch("taken.jpg");
  auto r = request((dir / "in.png").string(), "jpg");
  r.output_path = given.string();
  EXPECT_EQ(planned(r), given.string());  // no collision step, even though it exists

  std::string long_stem(250, 'L');
  r.output_path = (dir / (long_stem + ".jpeg")).string();
  EXPECT_EQ(planned(r), (dir / (std::string(200, 'L') + ".jpeg")).string());  // keeps its own extension
  r.output_path = (dir / long_stem).string();
  EXPECT_EQ(planned(r), (dir / (std::string(200, 'L') + ".jpg")).string());  // none: OUT
  r.output_path = long_stem + ".webp";
  EXPECT_EQ(planned(r), std::string(200, 'L') + ".webp");  // a bare name stays bare

  std::string long_three;
  // 90 three-byte units make 270 bytes, which cut down to 198.
  for (int i = 0; i < 90; ++i) long_three += "\xE2\x82\xAC";  // 270 bytes
  r.output_path = (dir / (long_three + ".png")).string();
  EXPECT_EQ(planned(r), (dir / (long_three.substr(0, 198) + ".png")).string());
}

// When the output would be the input file itself, the planner steps to a numbered name even with
// auto_overwrite set. It does the same for another spelling of that path, a hard link or a symlink
// to it. The numbered name follows the given output, so "hard.png" becomes "hard_1.png".
TEST_F(NamingTest, SameFileMend) {
  fs::path input = touch("photo.png");
  auto r = request(input.string(), "png");
  r.auto_overwrite = true;  // the computed name would be the input itself
  EXPECT_EQ(planned(r), (dir / "photo_1.png").string());

  r.output_path = input.string();  // the exact output is the input
  EXPECT_EQ(planned(r), (dir / "photo_1.png").string());

  r.output_path = (dir / "." / "photo.png").string();  // another spelling of it
  EXPECT_EQ(planned(r), (dir / "photo_1.png").string());

  fs::create_hard_link(input, dir / "hard.png");  // same device and inode
  r.output_path = (dir / "hard.png").string();
  EXPECT_EQ(planned(r), (dir / "hard_1.png").string());

  fs::create_symlink(input, dir / "soft.png");
  r.output_path = (dir / "soft.png").string();
  EXPECT_EQ(planned(r), (dir / "soft_1.png").string());

  touch("photo_1.png");
  r.output_path.reset();
  // Once photo_1.png exists, the same-file step moves on to photo_2.png.
  EXPECT_EQ(planned(r), (dir / "photo_2.png").string());

  // A different file at the output is replaced as asked.
  fs::path other = touch("other.png");
  r.output_path = other.string();
  EXPECT_EQ(planned(r), other.string());
}

// When every name from _1 to _999 is taken, the search fails with a Failed error naming the range
// and the folder. auto_overwrite bypasses the search. Freeing full_999 makes it the answer, so 999
// is the last number tried.
TEST_F(NamingTest, AllNumberedNamesTaken) {
  touch("full.png");
  for (int n = 1; n <= 999; ++n) touch("full_" + std::to_string(n) + ".png");
  auto r = resolve_collision(dir / "full.png", false);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind(), ConversionError::Kind::Failed);
  EXPECT_EQ(r.error().text(), "conversion failed: no free name for " + (dir / "full.png").string() +
                                  ": full_1.png to full_999.png all exist in " + dir.string());
  EXPECT_FALSE(plan_output_path(request((dir / "full.heic").string(), "png")).ok());
  EXPECT_EQ(resolve_collision(dir / "full.png", true).value(), (dir / "full.png").string());
  fs::remove(dir / "full_999.png");
  EXPECT_EQ(resolve_collision(dir / "full.png", false).value(), (dir / "full_999.png").string());
}

// A name with no extension gains a trailing dot, as in "README_1.", and a leading-dot name counts
// as all stem. A dangling link still occupies its name. resolve_output steps like
// resolve_collision, and with true it keeps the name as given.
TEST_F(NamingTest, ResolveCollisionEdges) {
  EXPECT_EQ(resolve_collision(dir / "free.png", false).value(), (dir / "free.png").string());
  touch("README");
  EXPECT_EQ(resolve_collision(dir / "README", false).value(), (dir / "README_1.").string());
  touch(".env");
  EXPECT_EQ(resolve_collision(dir / ".env", false).value(), (dir / ".env_1.").string());
  fs::create_symlink(dir / "nowhere", dir / "dangling.png");  // a dangling link counts
  EXPECT_EQ(resolve_collision(dir / "dangling.png", false).value(), (dir / "dangling_1.png").string());
  touch("a.tar.gz");
  EXPECT_EQ(resolve_collision(dir / "a.tar.gz", false).value(), (dir / "a.tar_1.gz").string());
  EXPECT_EQ(resolve_output((dir / "a.tar.gz").string(), false).value(), (dir / "a.tar_1.gz").string());
  EXPECT_EQ(resolve_output((dir / "a.tar.gz").string(), true).value(), (dir / "a.tar.gz").string());

  // A relative name has the empty folder: the candidate stays relative.
  fs::path before = fs::current_path();
  fs::current_path(dir);
  EXPECT_EQ(resolve_collision("README", false).value(), "README_1.");
  fs::current_path(before);
}

TEST_F(NamingTest, BytesThatAreNotUtf8) {
  fs::path odd = dir / "caf\xE9";
  fs::create_directories(odd);
  test::write_file(odd / "x.png", "x");
  // Kept byte for byte: a repaired name would name a folder or file that
  // is not there.
  EXPECT_EQ(resolve_collision(odd / "x.png", false).value(), (odd / "x_1.png").string());
  auto r = request((odd / "x.heic").string(), "jpg");
  EXPECT_EQ(planned(r), (odd / "x.jpg").string());
  EXPECT_EQ(planned(request((dir / "bad\xFF.png").string(), "jpg")), (dir / "bad\xFF.jpg").string());
  test::write_file(dir / "bad\xFF.jpg", "x");
  EXPECT_EQ(planned(request((dir / "bad\xFF.png").string(), "jpg")), (dir / "bad\xFF_1.jpg").string());
}

TEST_F(NamingTest, NoStem) {
  // An empty path, the root and a path ending in ".." have no file stem, so planning fails instead
  // of inventing a name.
  for (const char* input : {"", "/", "/a/.."}) {
    SCOPED_TRACE(input);
    auto r = plan_output_path(request(input, "png"));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text(), "conversion failed: could not determine file stem");
  }
  // A bare name's folder is the empty one: the output is a bare name too.
  EXPECT_EQ(plan_output_path(request("photo.heic", "jpg")).value(), "photo.jpg");
}

}  // namespace
}  // namespace pw

// Whole conversions whose outputs are what their names say, and whose
// refusals say why, read back with tools of their own (file, gunzip, bsdtar).
#include <gtest/gtest.h>

#include "converters/pipeline/pipeline.h"
#include "core/process.h"
#include "fixture.h"
#include "recording_app.h"

using namespace pw;
namespace fs = std::filesystem;

namespace {

using test::run_tool;

ConvertRequest request(const fs::path& input, std::string format) {
  ConvertRequest r;
  r.input_path = input.string();
  r.output_format = std::move(format);
  return r;
}

std::string tool_says(const std::string& program, std::vector<std::string> args, const fs::path& cwd = {}) {
  Command cmd(program, std::move(args));
  if (!cwd.empty()) cmd.cwd = cwd;
  auto r = run_capture(cmd, std::chrono::seconds(60));
  return r && r->status.success() ? r->out : std::string();
}

struct Results : test::ConversionTest {
  // tree/a.txt and tree/sub/b.txt packed as `name` by bsdtar.
  fs::path packed(const std::string& name, const std::string& how) {
    const fs::path src = home.path() / "src";
    test::write_file(src / "tree" / "a.txt", "a\n");
    test::write_file(src / "tree" / "sub" / "b.txt", "b\n");
    fs::create_directories((dir / name).parent_path());
    EXPECT_TRUE(run_tool("bsdtar", {how, (dir / name).string(), "tree"}, src));
    return dir / name;
  }
};

TEST_F(Results, ArchivesAreNamedForWhatTheyHold) {
  const fs::path zip = packed("tree.zip", "-acf"), tgz = packed("b/tree.tar.gz", "-czf");
  auto gz = convert_blocking(app, request(zip, "gz"));
  ASSERT_TRUE(gz) << gz.error();
  EXPECT_EQ(gz->output_path, (dir / "tree.tar.gz").string());
  EXPECT_NE(tool_says("file", {"-b", "-z", gz->output_path}).find("tar archive"), std::string::npos);
  auto to_zip = convert_blocking(app, request(tgz, "zip"));
  ASSERT_TRUE(to_zip) << to_zip.error();
  EXPECT_EQ(to_zip->output_path, (dir / "b" / "tree.zip").string());
  EXPECT_NE(tool_says("bsdtar", {"-tf", to_zip->output_path}).find("tree/sub/b.txt"), std::string::npos);
  // gunzip leaves a tar named as one.
  ASSERT_TRUE(run_tool("gunzip", {"-k", gz->output_path}));
  EXPECT_NE(tool_says("file", {"-b", (dir / "tree.tar").string()}).find("tar archive"), std::string::npos);
}

// Nothing here unpacks 7z or RAR: told before anything is read, whatever
// output was asked.
TEST_F(Results, SevenZipAndRarAreRefusedWithTheMissingExtractor) {
  test::write_file(dir / "pack.7z", std::string("7z\xBC\xAF\x27\x1C\0\4", 8) + std::string(24, '\0'));
  test::write_file(dir / "movie.rar", std::string("Rar!\x1A\x07\x01\0", 8) + std::string(24, '\0'));
  for (auto [name, format] : {std::pair{"pack.7z", "7z"}, std::pair{"movie.rar", "rar"}}) {
    SCOPED_TRACE(name);
    auto r = convert_blocking(app, request(dir / name, "zip"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), std::string("tool not found: 7-Zip CLI (required for ") + format + " extraction)");
  }
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), {}), 2);
}

// A gzip or bzip2 file of one compressed file is no archive of files.
TEST_F(Results, ACompressedFileThatIsNoTarSaysSo) {
  test::write_file(dir / "changelog", "Version 1.0\n  * First release.\n");
  ASSERT_TRUE(run_tool("gzip", {"-k", (dir / "changelog").string()}));
  ASSERT_TRUE(run_tool("bzip2", {"-k", (dir / "changelog").string()}));
  for (auto [name, kind] : {std::pair{"changelog.gz", "gzip"}, std::pair{"changelog.bz2", "bzip2"}}) {
    SCOPED_TRACE(name);
    auto r = convert_blocking(app, request(dir / name, "zip"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), std::string("This ") + kind +
                                    " file holds a single compressed file, not a tar archive. Only tar archives "
                                    "inside gzip or bzip2 files can be converted.");
  }
}

// Tools pick what they write by the name: a chosen name without an
// extension still gets the asked format.
TEST_F(Results, AChosenNameWithoutAnExtensionGetsTheAskedFormat) {
  if (!find_on_path("pandoc")) GTEST_SKIP() << "pandoc is not installed";
  test::write_file(dir / "notes.md", "# Notes\n\nSome *words*.\n");
  ConvertRequest r = request(dir / "notes.md", "txt");
  r.output_path = (dir / "notes").string();
  auto txt = convert_blocking(app, r);
  ASSERT_TRUE(txt) << txt.error();
  EXPECT_EQ(txt->output_path, (dir / "notes").string());
  const std::string text = test::read_file(dir / "notes");
  EXPECT_NE(text.find("Some words."), std::string::npos) << text;
  EXPECT_EQ(text.find('<'), std::string::npos) << text;  // not HTML
}

}  // namespace

// Every conversion that says it is done has written the format asked for:
// requested formats paired with small fixtures, through the real tools, each
// output checked against the signature table; and a tool that writes the
// wrong format under the right name fails the conversion and leaves nothing.
#include "converters/signature.h"

#include <gtest/gtest.h>

#include <map>

#include "converters/pipeline/pipeline.h"
#include "core/process.h"
#include "fixture.h"
#include "recording_app.h"

using namespace pw;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

using test::run_tool;

ConvertRequest request(const fs::path& input, std::string format) {
  ConvertRequest r;
  r.input_path = input.string();
  r.output_format = std::move(format);
  r.output_dir = (input.parent_path() / "out").string();
  return r;
}

struct OutputSignatures : test::ConversionTest {
  void SetUp() override {
    test::ConversionTest::SetUp();
    fs::create_directories(dir / "out");
  }

  // One fixture per input kind, made once per test by the real tools.
  fs::path fixture(const std::string& kind) {
    if (auto it = made.find(kind); it != made.end()) return it->second;
    fs::path p = dir / ("source." + kind);
    bool ok = false;
    if (kind == "png") {
      // Wider than an icon may be, so ICO has to scale it.
      ok = run_tool("/usr/bin/convert", {"-size", "512x300", "gradient:red-blue", "-depth", "8", p.string()});
    } else if (kind == "jpg") {
      ok = run_tool("/usr/bin/convert", {fixture("png").string(), p.string()});
    } else if (kind == "svg") {
      test::write_file(p,
                       "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"160\" height=\"100\">"
                       "<rect width=\"160\" height=\"100\" fill=\"navy\"/><circle cx=\"80\" cy=\"50\" r=\"30\" "
                       "fill=\"orange\"/></svg>\n");
      ok = true;
    } else if (kind == "wav") {
      ok = run_tool("/usr/bin/ffmpeg", {"-nostdin", "-loglevel", "error", "-f", "lavfi", "-i",
                                        "sine=frequency=440:duration=0.3", p.string()});
    } else if (kind == "mp4") {
      ok = run_tool("/usr/bin/ffmpeg",
                    {"-nostdin", "-loglevel", "error", "-f", "lavfi", "-i", "testsrc=duration=0.4:size=64x48:rate=25",
                     "-f", "lavfi", "-i", "sine=frequency=440:duration=0.4:sample_rate=48000", "-pix_fmt", "yuv420p",
                     "-shortest", p.string()});
    } else if (kind == "md") {
      test::write_file(p, "# Title\n\nSome *words*.\n");
      ok = true;
    } else if (kind == "docx") {
      ok = run_tool("/usr/bin/pandoc", {fixture("md").string(), "-o", p.string()});
    } else if (kind == "txt") {
      test::write_file(p, "First line\nsecond line\n");
      ok = true;
    } else if (kind == "pdf") {
      fs::path ps = dir / "page.ps";
      test::write_file(ps, "%!PS\n/Helvetica findfont 24 scalefont setfont 72 700 moveto (Words) show showpage\n");
      ok = run_tool("/usr/bin/gs",
                    {"-q", "-dNOPAUSE", "-dBATCH", "-sDEVICE=pdfwrite", "-sOutputFile=" + p.string(), ps.string()});
    } else if (kind == "zip") {
      ok =
          run_tool("/usr/bin/bsdtar", {"-a", "-cf", p.string(), "-C", dir.string(), fixture("md").filename().string()});
    } else if (kind == "pptx") {
      ok = run_tool("/usr/bin/pandoc", {fixture("md").string(), "-o", p.string()});
    } else if (kind == "tar") {
      ok = run_tool("/usr/bin/bsdtar", {"-cf", p.string(), "-C", dir.string(), fixture("md").filename().string()});
    } else if (kind == "epub") {
      ok = run_tool("/usr/bin/pandoc", {fixture("md").string(), "-o", p.string()});
    } else if (kind == "csv") {
      test::write_file(p, "name,count\napples,3\n");
      ok = true;
    }
    EXPECT_TRUE(ok) << "could not make the " << kind << " fixture";
    made[kind] = p;
    return p;
  }
  std::map<std::string, fs::path> made;
};

struct FormatPair {
  const char* from;
  const char* to;
};

// Each pair is a ctest of its own: LibreOffice and calibre runs are slow on
// a loaded machine, and the whole table in one case outlasts its timeout.
const FormatPair kPairs[] = {
    {"png", "jpg"},  {"png", "webp"}, {"png", "gif"},   {"png", "bmp"},   {"png", "tiff"}, {"png", "ico"},
    {"png", "psd"},  {"png", "heic"}, {"png", "avif"},  {"png", "jxl"},   {"jpg", "jxl"},  {"png", "tga"},
    {"png", "ppm"},  {"png", "pdf"},  {"png", "eps"},   {"svg", "pdf"},   {"svg", "eps"},  {"svg", "jxl"},
    {"wav", "mp3"},  {"wav", "flac"}, {"wav", "ogg"},   {"wav", "m4a"},   {"wav", "opus"}, {"wav", "aac"},
    {"wav", "aiff"}, {"wav", "wma"},  {"mp4", "mkv"},   {"mp4", "mov"},   {"mp4", "webm"}, {"mp4", "avi"},
    {"mp4", "mpeg"}, {"mp4", "ts"},   {"mp4", "gif"},   {"md", "docx"},   {"md", "odt"},   {"md", "rtf"},
    {"md", "epub"},  {"docx", "pdf"}, {"docx", "odt"},  {"docx", "rtf"},  {"txt", "rtf"},  {"txt", "docx"},
    {"pdf", "docx"}, {"pdf", "odt"},  {"pdf", "png"},   {"csv", "xlsx"},  {"csv", "ods"},  {"csv", "xls"},
    {"zip", "tar"},  {"zip", "gz"},   {"epub", "mobi"}, {"epub", "azw3"}, {"png", "jpeg"}, {"png", "tif"},
    {"png", "heif"}, {"png", "svg"},  {"mp4", "wav"},   {"mp4", "wmv"},   {"mp4", "flv"},  {"mp4", "3gp"},
    {"mp4", "m4v"},  {"mp4", "mts"},  {"mp4", "vob"},   {"mp4", "mxf"},   {"docx", "doc"}, {"pdf", "docm"},
    {"pdf", "dot"},  {"pdf", "dotx"}, {"pdf", "pptx"},  {"pptx", "odp"},  {"pptx", "ppt"}, {"pptx", "pdf"},
    {"tar", "zip"},  {"epub", "fb2"}, {"epub", "lrf"},  {"epub", "pdb"},
};

void PrintTo(const FormatPair& p, std::ostream* os) { *os << p.from << " -> " << p.to; }

struct RequestedFormat : OutputSignatures, testing::WithParamInterface<FormatPair> {};

TEST_P(RequestedFormat, IsWhatWasWritten) {
  const auto [from, to] = GetParam();
  auto r = convert_blocking(app, request(fixture(from), to));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(match_file_signature(r->output_path, to).value(), SignatureMatch::matches);
}

INSTANTIATE_TEST_SUITE_P(EachFormat, RequestedFormat, testing::ValuesIn(kPairs),
                         [](const testing::TestParamInfo<FormatPair>& info) {
                           return std::string(info.param.from) + "_to_" + info.param.to;
                         });

// calibre's own books keep their pages beside the package folder, which
// pandoc cannot follow, and calibre writes no HTML page: both come through.
TEST_F(OutputSignatures, EbooksBecomeHtmlAndTextWhateverTheirLayout) {
  const fs::path guide = "/usr/share/calibre/quick_start/eng.epub";
  if (!fs::exists(guide) || !find_on_path("ebook-convert")) GTEST_SKIP() << "calibre is not installed";
  const fs::path epub = dir / "guide.epub";
  fs::copy_file(guide, epub);
  auto made = convert_blocking(app, request(epub, "mobi"));
  ASSERT_TRUE(made) << made.error();
  const fs::path mobi = dir / "guide.mobi";
  fs::rename(made->output_path, mobi);
  for (const auto& [input, format] : {std::pair{epub, "txt"}, {epub, "html"}, {mobi, "html"}}) {
    SCOPED_TRACE(input.filename().string() + " to " + format);
    auto r = convert_blocking(app, request(input, format));
    ASSERT_TRUE(r) << r.error();
    EXPECT_NE(match_file_signature(r->output_path, format).value(), SignatureMatch::differs);
    EXPECT_NE(test::read_file(r->output_path).find("John Schember"), std::string::npos);
    fs::remove(r->output_path);
  }
  // Neither its probe nor its runs leave calibre's configuration in the home.
  for (const fs::path& own : {home.path() / "home" / ".config" / "calibre", home.path() / "config" / "calibre",
                              home.path() / "home" / ".cache" / "calibre", home.path() / "cache" / "calibre"})
    EXPECT_FALSE(fs::exists(own)) << own;
}

// Pictures with a crop go through ImageMagick, which Debian's policy keeps
// from writing PDF and EPS itself.
TEST_F(OutputSignatures, CroppedPicturesToPdfEpsAndJpegXl) {
  for (const char* to : {"pdf", "eps", "jxl"}) {
    SCOPED_TRACE(to);
    ConvertRequest req = request(fixture("png"), to);
    req.crop_x = 10, req.crop_y = 20, req.crop_w = 200, req.crop_h = 100;
    auto r = convert_blocking(app, req);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(engine_name(r->engine), "imagemagick");
    EXPECT_EQ(match_file_signature(r->output_path, to).value(), SignatureMatch::matches);
    // The crop survived the hand-over: 200 x 100 pixels, as pdfimages or
    // Ghostscript's bounding box tell.
    if (std::string(to) == "pdf") {
      auto listed = run_capture(Command("/usr/bin/pdfimages", {"-list", r->output_path}), 30s);
      ASSERT_TRUE(listed && listed->status.success());
      EXPECT_NE(listed->out.find(" 200   100 "), std::string::npos) << listed->out;
    }
    if (std::string(to) == "eps") {
      EXPECT_NE(test::read_file(r->output_path).find("%%BoundingBox: 0 0 200 100"), std::string::npos);
    }
  }
}

// ImageMagick refuses to write icons over 256 pixels a side.
TEST_F(OutputSignatures, LargePicturesBecomeIconsOfAtMost256Pixels) {
  auto r = convert_blocking(app, request(fixture("png"), "ico"));
  ASSERT_TRUE(r) << r.error();
  auto size = run_capture(Command("/usr/bin/identify", {"-format", "%w %h", r->output_path}), 30s);
  ASSERT_TRUE(size && size->status.success());
  EXPECT_EQ(size->out, "256 150");  // 512 x 300, shape kept
}

#ifdef PW_TEST_HOOKS_ON
// ImageMagick keeps the input's format when it cannot write the asked one;
// this stand-in does just that.
TEST_F(OutputSignatures, AMislabelledOutputFailsAndLeavesNoFile) {
  fs::path fake = home.path() / "override";
  fs::create_directories(fake);
  test::write_file(fake / "magick",
                   "#!/bin/sh\n[ \"$1\" = --version ] && { echo 'Version: ImageMagick 7'; exit 0; }\n"
                   "for a; do out=\"$a\"; done\n"
                   "for a; do case \"$a\" in *.png) cp \"${a#PNG:}\" \"$out\"; exit 0;; esac; done\nexit 1\n");
  fs::permissions(fake / "magick", fs::perms::owner_all);
  ::setenv("PW_TOOL_OVERRIDE_DIR", fake.c_str(), 1);
  struct Unset {
    ~Unset() { ::unsetenv("PW_TOOL_OVERRIDE_DIR"); }
  } unset;

  fs::path png = fixture("png");
  auto r = convert_blocking(app, request(png, "tga"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), ConversionError::failed("the result is not a valid TGA file, so it was not kept"));
  fs::path out = dir / "out";
  EXPECT_TRUE(fs::is_empty(out)) << "a file was left in " << out;
}
#endif

}  // namespace

// The sips converter end to end with the stand-in tools/sips,
// and the stand-in's own command line.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include <webp/decode.h>
#include <zlib.h>

#include "converters/runner/runner.h"
#include "converters/sips/sips.h"
#include "core/paths.h"
#include "core/process.h"
#include "fixtures.h"
#include "recording_app.h"

using namespace pw;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// The built converter tool under the build tree; every fixture's SetUp asserts it exists.
const fs::path kSips = fs::path(PW_BINARY_DIR) / "engines" / "sips";

// Each test gets a fresh home folder, an app that records emitted events, and an ActiveConversions
// registered in the app's state, which tests expect to be idle after a run.
struct Sips : ::testing::Test {
  test::TestHome home;
  test::RecordingApp app{home.path()};
  std::shared_ptr<ActiveConversions> active = std::make_shared<ActiveConversions>();
  void SetUp() override {
    ASSERT_TRUE(fs::exists(kSips)) << "build tool_sips first";
    app.states().manage(active);
  }
  // Always writes in/photo.png under the home folder, so repeated calls overwrite one file. The
  // defaults are 120x80, colour type 2.
  fs::path png_input(int w = 120, int h = 80, int type = 2) {
    auto p = home.path() / "in" / "photo.png";
    test::write_bytes(p, test::make_png(w, h, type));
    return p;
  }
  // Lists temp-folder entries whose names start with the WebP intermediate prefix; rfind(prefix,
  // 0) == 0 is a starts-with test. With no private temp folder the list is empty.
  std::vector<fs::path> leftovers_in_temp() {
    std::vector<fs::path> v;
    auto tmp = private_temp_dir();
    if (!tmp) return v;
    for (auto& e : fs::directory_iterator(*tmp))
      if (e.path().filename().string().rfind("plexiwander-webp-", 0) == 0) v.push_back(e.path());
    return v;
  }
};

// A sips replaced by a script (through the test override folder) that
// records its arguments, one a line.
struct RecordingSips : Sips {
  // The folder named by PW_TOOL_OVERRIDE_DIR, which holds the replacement script.
  fs::path dir = home.path() / "override";
  fs::path args_file = home.path() / "args.txt";
  // The script answers -h and writes each argument to args_file. It then shifts down to its last
  // argument and copies the 10x10 canned.png there, so the last argument acts as the output path.
  // TearDown clears the variable again.
  void SetUp() override {
#ifndef PW_TEST_HOOKS_ON
    GTEST_SKIP() << "needs a test build (PW_TEST_HOOKS)";
#endif
    Sips::SetUp();
    fs::create_directories(dir);
    test::write_file(dir / "sips", "#!/bin/sh\n[ \"$1\" = -h ] && { echo 'sips fake'; exit 0; }\n"
                                   "for a in \"$@\"; do echo \"$a\"; done > " + args_file.string() + "\n"
                                   "while [ $# -gt 1 ]; do shift; done\n"
                                   "cp " + (home.path() / "canned.png").string() + " \"$1\"\n");
    fs::permissions(dir / "sips", fs::perms::owner_all);
    test::write_bytes(home.path() / "canned.png", test::make_png(10, 10, 2));
    ::setenv("PW_TOOL_OVERRIDE_DIR", dir.c_str(), 1);
  }
  void TearDown() override { ::unsetenv("PW_TOOL_OVERRIDE_DIR"); }
  // Splits the recorded text at newlines; a final line with no newline is dropped.
  std::vector<std::string> args() {
    std::vector<std::string> v;
    std::string all = test::read_file(args_file), line;
    for (char c : all) {
      if (c == '\n') { v.push_back(line); line.clear(); }
      else line.push_back(c);
    }
    return v;
  }
};

using Args = std::vector<std::string>;

}  // namespace

// Matching is exact and case-sensitive: an upper-case DNG and a longer extension both fail.
TEST(SipsFormats, RawExtensions) {
  for (auto e : {"cr2", "cr3", "crw", "nef", "arw", "dng", "erf", "mos", "mrw", "orf", "raf", "rw2"})
    EXPECT_TRUE(is_apple_raw(e)) << e;
  EXPECT_FALSE(is_apple_raw("dngx"));
  EXPECT_FALSE(is_apple_raw("DNG"));
  EXPECT_FALSE(is_apple_raw("png"));
}

// Raw input to PNG and PNG to WebP are accepted; PDF input, SVG output and WebP to ICO are
// refused.
TEST(SipsFormats, Supports) {
  EXPECT_TRUE(sips_supports("cr3", "png"));
  EXPECT_TRUE(sips_supports("png", "webp"));
  EXPECT_TRUE(sips_supports("heic", "jpg"));
  EXPECT_TRUE(sips_supports("jfif", "icns"));
  EXPECT_FALSE(sips_supports("webp", "ico"));
  EXPECT_FALSE(sips_supports("pdf", "png"));
  EXPECT_FALSE(sips_supports("png", "svg"));
}

// Aliases fold to one word (jpg to jpeg, tif to tiff, heif to heic); formats without a word give
// an empty optional.
TEST(SipsFormats, FormatWords) {
  EXPECT_EQ(sips_format_token("jpg"), "jpeg");
  EXPECT_EQ(sips_format_token("jpeg"), "jpeg");
  EXPECT_EQ(sips_format_token("tif"), "tiff");
  EXPECT_EQ(sips_format_token("heif"), "heic");
  EXPECT_EQ(sips_format_token("icns"), "icns");
  EXPECT_EQ(sips_format_token("pdf"), "pdf");
  EXPECT_FALSE(sips_format_token("webp"));
  EXPECT_FALSE(sips_format_token("jp2"));
}

// Argument order is format, formatOptions, -z height width, -r, -f horizontal, -f vertical, then
// input, --out and output. Quality is dropped for PNG, a width alone adds no -z, and rotate 0 or
// false flips add nothing.
TEST(SipsFormats, Arguments) {
  EXPECT_EQ(sips_arguments("jpeg", "i.png", "o.jpg", {.quality = 70}),
            (Args{"-s", "format", "jpeg", "-s", "formatOptions", "70", "i.png", "--out", "o.jpg"}));
  EXPECT_EQ(sips_arguments("png", "i.png", "o.png", {.quality = 70}),
            (Args{"-s", "format", "png", "i.png", "--out", "o.png"}));
  EXPECT_EQ(sips_arguments("png", "i", "o", {.width = 800}), (Args{"-s", "format", "png", "i", "--out", "o"}));
  EXPECT_EQ(sips_arguments("png", "i", "o", {.width = 800, .height = 600, .rotate = 0, .flip_horizontal = false}),
            (Args{"-s", "format", "png", "-z", "600", "800", "i", "--out", "o"}));
  EXPECT_EQ(sips_arguments("avif", "i", "o", {.quality = 50, .rotate = 90, .flip_horizontal = true, .flip_vertical = true}),
            (Args{"-s", "format", "avif", "-s", "formatOptions", "50", "-r", "90", "-f", "horizontal", "-f", "vertical",
                  "i", "--out", "o"}));
}

TEST_F(Sips, PngToJpg) {
  auto in = png_input();
  auto out = home.path() / "out" / "photo.jpg";
  fs::create_directories(out.parent_path());
  // On success the result holds the output path, and no conversion may still be registered as
  // active afterwards.
  auto r = convert_with_sips(app, in, out, {.quality = 70});
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ(*r, out.string());
  EXPECT_EQ(test::jpeg_size(test::read_bytes(out)), (std::pair{120, 80}));
  EXPECT_TRUE(active->idle());
}

TEST_F(Sips, JpgToPngIsEightBitRgb) {
  auto in = png_input();
  auto jpg = home.path() / "mid.jpg";
  ASSERT_TRUE(convert_with_sips(app, in, jpg).ok());
  auto out = home.path() / "back.png";
  auto r = convert_with_sips(app, jpg, out);
  ASSERT_TRUE(r.ok()) << r.error().text();
  auto bytes = test::read_bytes(out);
  EXPECT_EQ(test::png_size(bytes), (std::pair{120, 80}));
  // png_format returns {bit depth, colour type}, so {8, 2} means 8-bit RGB.
  EXPECT_EQ(test::png_format(bytes), (std::pair{8, 2}));
}

// The WebP must match cwebp's output byte for byte at the same quality, and no intermediate may
// remain in the temp folder.
TEST_F(Sips, PngToWebpBytesEqualCwebp) {
  if (!find_on_path("cwebp")) GTEST_SKIP() << "cwebp is not installed";
  auto in = png_input(150, 90, 6);
  auto out = home.path() / "out.webp";
  auto r = convert_with_sips(app, in, out, {.quality = 82});
  ASSERT_TRUE(r.ok()) << r.error().text();
  auto oracle = home.path() / "oracle.webp";
  auto c = run_capture(Command("cwebp", {"-quiet", "-q", "82", in.string(), "-o", oracle.string()}));
  ASSERT_TRUE(c.ok() && c->status.success());
  EXPECT_EQ(test::read_bytes(out), test::read_bytes(oracle));
  EXPECT_TRUE(leftovers_in_temp().empty());
}

TEST_F(Sips, SixteenBitAndPaletteInputsStillEncodeToWebp) {
  // The stand-in's intermediate is always 8-bit RGB or RGBA.
  for (auto [type, depth] : {std::pair{2, 16}, {3, 8}, {0, 8}, {4, 8}}) {
    auto in = home.path() / ("src" + std::to_string(type) + "_" + std::to_string(depth) + ".png");
    test::write_bytes(in, test::make_png(40, 30, type, depth));
    auto out = home.path() / ("o" + std::to_string(type) + "_" + std::to_string(depth) + ".webp");
    auto r = convert_with_sips(app, in, out);
    EXPECT_TRUE(r.ok()) << type << "/" << depth << ": " << r.error().text();
  }
}

TEST_F(Sips, HeicToJpg) {
  if (!fs::exists("/usr/bin/convert")) GTEST_SKIP() << "ImageMagick is not installed";
  auto png = png_input(64, 48);
  auto heic = home.path() / "in" / "phone.heic";
  auto made = run_capture(Command("/usr/bin/convert", {png.string(), heic.string()}));
  // ImageMagick makes the HEIC input. "ftyp" at bytes 4 to 8 confirms an ISO base media file was
  // written.
  ASSERT_TRUE(made.ok() && made->status.success()) << (made.ok() ? made->err : made.error());
  auto head = test::read_bytes(heic);
  ASSERT_GT(head.size(), 12u);
  EXPECT_EQ(std::string(head.begin() + 4, head.begin() + 8), "ftyp");
  auto out = home.path() / "phone.jpg";
  auto r = convert_with_sips(app, heic, out, {.quality = 85});
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ(test::jpeg_size(test::read_bytes(out)), (std::pair{64, 48}));
}

TEST_F(Sips, CameraRawDngToJpg) {
  auto dng = home.path() / "in" / "camera.dng";
  test::write_bytes(dng, test::make_dng(96, 64));
  auto out = home.path() / "camera.jpg";
  auto r = convert_with_sips(app, dng, out);
  ASSERT_TRUE(r.ok()) << r.error().text();
  auto size = test::jpeg_size(test::read_bytes(out));
  ASSERT_TRUE(size.has_value());
  EXPECT_NEAR(size->first, 96, 4);  // demosaicing may trim a border
  EXPECT_NEAR(size->second, 64, 4);
}

TEST_F(Sips, DngToTiffForTheImageMagickRoute) {
  // The upper-case extension must still convert. "II" opens a little-endian TIFF.
  auto dng = home.path() / "in" / "camera.DNG";
  test::write_bytes(dng, test::make_dng(48, 32));
  auto out = home.path() / "decoded.tiff";
  auto r = convert_with_sips(app, dng, out);
  ASSERT_TRUE(r.ok()) << r.error().text();
  auto b = test::read_bytes(out);
  ASSERT_GT(b.size(), 4u);
  EXPECT_EQ(std::string(b.begin(), b.begin() + 2), "II");
}

TEST_F(Sips, ResizeRotateAndFlip) {
  auto in = png_input(100, 50);
  auto out = home.path() / "small.png";
  // -z gives 40 wide by 20 high, and then the 90-degree turn swaps the sides, so the result is
  // 20x40.
  auto r = convert_with_sips(app, in, out, {.width = 40, .height = 20, .rotate = 90, .flip_horizontal = true, .flip_vertical = false});
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ(test::png_size(test::read_bytes(out)), (std::pair{20, 40}));
}

TEST_F(Sips, EveryWrittenFormat) {
  auto in = png_input(64, 64, 6);
  // Every written extension, aliases included; each must succeed and leave a non-empty file.
  for (std::string ext : {"png", "jpg", "jpeg", "tif", "tiff", "gif", "bmp", "pdf", "heic", "heif", "icns", "avif", "webp"}) {
    auto out = home.path() / "all" / ("x." + ext);
    fs::create_directories(out.parent_path());
    auto r = convert_with_sips(app, in, out, {.quality = 60});
    EXPECT_TRUE(r.ok()) << ext << ": " << r.error().text();
    EXPECT_GT(fs::file_size(out), 0u) << ext;
  }
}

TEST_F(Sips, MissingInput) {
  auto r = convert_with_sips(app, home.path() / "nope.png", home.path() / "o.jpg");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind(), ConversionError::Kind::InputNotFound);
  // The detail carries the missing input's path.
  EXPECT_EQ(r.error().detail(), (home.path() / "nope.png").string());
}

TEST_F(Sips, OutputWithoutAFormatWordIsUnsupportedBeforeAnythingRuns) {
  auto in = png_input();
  auto out = home.path() / "o.jp2";
  auto r = convert_with_sips(app, in, out);
  ASSERT_FALSE(r.ok());
  // jp2 has no format word, so the conversion is refused before any process starts: no output and
  // no events.
  EXPECT_EQ(r.error().text(), "unsupported conversion: " + in.string() + " -> " + out.string());
  EXPECT_FALSE(fs::exists(out));
  EXPECT_TRUE(app.events().empty());
}

TEST_F(Sips, UnreadableInputFailsWithTheToolsLineAndLeavesNoIntermediate) {
  // Plain text behind a .png extension, so the tool fails while reading it.
  auto in = test::write_file(home.path() / "fake.png", "this is not a picture");
  auto r = convert_with_sips(app, in, home.path() / "o.webp");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().detail().rfind("process exited with exit status: 1: Error: cannot read ", 0), 0u)
      << r.error().detail();
  EXPECT_FALSE(fs::exists(home.path() / "o.webp"));
  EXPECT_TRUE(leftovers_in_temp().empty());
  // The tool's line reached the progress events too.
  auto ev = app.events_named("conversion-progress");
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0].payload["filePath"], in.string());
  // Exactly one event is expected; the progress value works out to about 0.1727.
  EXPECT_NEAR(ev[0].payload["progress"].get<double>(), 0.1 + 0.8 * (1 - 1 / 1.1), 1e-9);
}

// libvips meets the end of a cut-short picture only while writing: the
// text says the picture is the trouble, not the output it could not write.
TEST_F(Sips, PicturesCutShortSayTheyAreDamaged) {
  // Each picture is cut to its first half, so the header parses but the data ends early.
  for (const auto& [name, bytes] : {std::pair{"cut.jpg", test::make_jpeg(200, 150)}, {"cut.png", test::make_png(200, 150, 2)}}) {
    SCOPED_TRACE(name);
    auto in = home.path() / "in" / name;
    test::write_bytes(in, std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + bytes.size() / 2));
    auto out = home.path() / "cut-out.png";
    auto r = convert_with_sips(app, in, out);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().detail().rfind("process exited with exit status: 1: Error: the picture is cut short or damaged, so it cannot be read (", 0), 0u)
        << r.error().detail();
    EXPECT_FALSE(fs::exists(out));
  }
}

TEST_F(Sips, APictureClaimingHugeSidesIsRefusedFromItsHeader) {
  // One pixel of data behind a header that says 100000 x 100000 (and one at
  // the limit's edge, which passes the size check and fails on the data).
  auto claiming = [&](std::uint32_t w, std::uint32_t h) {
    // Starts from a valid 1x1 RGB PNG and rewrites the IHDR sides, big-endian, at bytes 16 and 20.
    auto png = test::make_png(1, 1, 2);
    auto put = [&](size_t at, std::uint32_t v) {
      for (int i = 0; i < 4; ++i) png[at + i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
    };
    put(16, w);
    put(20, h);
    // The CRC covers the chunk type and 13 data bytes, 17 bytes from offset 12, and sits at 12 + 4
    // + 13 = 29. Recomputing it keeps the header valid.
    put(29, static_cast<std::uint32_t>(crc32(0, png.data() + 12, 17)));
    return png;
  };
  struct Case {
    std::uint32_t w, h;
    bool refused_for_size;
  };
  // Only 30000x1 may fail for another reason. 30001 wide and 40000 high are both refused, so the
  // limit applies to either side.
  for (auto c : {Case{100000, 100000, true}, Case{30001, 1, true}, Case{1, 40000, true}, Case{30000, 1, false}}) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    auto in = home.path() / "in" / "bomb.png";
    test::write_bytes(in, claiming(c.w, c.h));
    auto out = home.path() / "bomb.jpg";
    auto r = convert_with_sips(app, in, out);
    ASSERT_FALSE(r.ok());
    // A size refusal is recognised by the phrase "pixels a side" in the error text.
    const bool sized = r.error().text().find("pixels a side") != std::string::npos;
    EXPECT_EQ(sized, c.refused_for_size) << r.error().text();
    EXPECT_FALSE(fs::exists(out));
  }
}

TEST_F(Sips, StandInWritesNothingOnFailure) {
  auto in = test::write_file(home.path() / "fake.png", "junk");
  auto out = home.path() / "o.jpg";
  // The tool runs directly on junk, without the converter.
  auto r = run_capture(Command(kSips.string(), {"-s", "format", "jpeg", in.string(), "--out", out.string()}));
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->status.describe(), "exit status: 1");
  // Exactly one line is expected on stderr.
  EXPECT_EQ(std::count(r->err.begin(), r->err.end(), '\n'), 1) << r->err;
  EXPECT_FALSE(fs::exists(out));
}

TEST_F(Sips, StandInAnswersTheVersionProbe) {
  // -h must succeed and print output that starts with the tool's banner line.
  auto r = run_capture(Command(kSips.string(), {"-h"}));
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(r->status.success());
  EXPECT_EQ(r->out.rfind("sips - scriptable image processing system", 0), 0u);
}

TEST_F(Sips, StandInThumbnailCommandLine) {
  // this module's run: the longer side at most 96 pixels, JPEG quality 70.
  auto in = png_input(400, 200);
  auto out = home.path() / "thumb.jpg";
  // -Z 96 scales 400x200 by 0.24 so the longer side is 96, giving 96x48.
  auto r = run_capture(Command(kSips.string(), {"-Z", "96", "-s", "format", "jpeg", "-s", "formatOptions", "70",
                                                in.string(), "--out", out.string()}));
  ASSERT_TRUE(r.ok() && r->status.success()) << (r.ok() ? r->err : r.error());
  EXPECT_EQ(test::jpeg_size(test::read_bytes(out)), (std::pair{96, 48}));
}

TEST_F(Sips, StandInKeepsTheOrientationFlag) {
  if (!find_on_path("exiftool")) GTEST_SKIP() << "exiftool is not installed";
  auto in = png_input(64, 32);
  auto jpg = home.path() / "o.jpg";
  ASSERT_TRUE(convert_with_sips(app, in, jpg).ok());
  // exiftool sets EXIF Orientation 6. A JPEG to JPEG conversion must keep the tag and leave the
  // pixels at 64x32.
  auto set = run_capture(Command("exiftool", {"-q", "-overwrite_original", "-Orientation#=6", jpg.string()}));
  ASSERT_TRUE(set.ok() && set->status.success());
  auto again = home.path() / "again.jpg";
  ASSERT_TRUE(convert_with_sips(app, jpg, again, {.quality = 90}).ok());
  auto read = run_capture(Command("exiftool", {"-s3", "-n", "-Orientation", again.string()}));
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(read->out, "6\n");
  EXPECT_EQ(test::jpeg_size(test::read_bytes(again)), (std::pair{64, 32}));  // pixels not turned
}

// A phone photo stored sideways with orientation 6: outputs that keep no
// flag get the picture turned upright, as it shows.
TEST_F(Sips, OutputsWithoutTheOrientationFlagAreTurnedUpright) {
  if (!find_on_path("exiftool")) GTEST_SKIP() << "exiftool is not installed";
  auto in = home.path() / "in" / "phone.jpg";
  // A 64x32 JPEG tagged with orientation 6; both the PNG and the WebP output must be 32x64.
  test::write_bytes(in, test::make_jpeg(64, 32));
  auto set = run_capture(Command("exiftool", {"-q", "-overwrite_original", "-Orientation#=6", in.string()}));
  ASSERT_TRUE(set.ok() && set->status.success());
  auto png = home.path() / "phone.png";
  ASSERT_TRUE(convert_with_sips(app, in, png).ok());
  EXPECT_EQ(test::png_size(test::read_bytes(png)), (std::pair{32, 64}));
  auto webp = home.path() / "phone.webp";
  ASSERT_TRUE(convert_with_sips(app, in, webp).ok());
  auto bytes = test::read_bytes(webp);
  int w = 0, h = 0;
  // WebPGetInfo reads the sides from the WebP header.
  ASSERT_TRUE(WebPGetInfo(bytes.data(), bytes.size(), &w, &h));
  EXPECT_EQ((std::pair{w, h}), (std::pair{32, 64}));
}

TEST_F(RecordingSips, WebpInUpperCaseTakesTheWebpRouteWithoutFormatOptions) {
  // A 16-bit PNG is one the stand-in decodes for the encoder.
  auto in = home.path() / "in" / "deep.png";
  test::write_bytes(in, test::make_png(120, 80, 2, 16));
  auto out = home.path() / "o.WEBP";
  // Quality 80 is requested, yet the recorded run has no formatOptions, because the tool only
  // writes a PNG intermediate.
  auto r = convert_with_sips(app, in, out, {.quality = 80});
  ASSERT_TRUE(r.ok()) << r.error().text();
  auto a = args();
  // Six arguments: -s format png, the input, --out, and a temp path with the intermediate prefix
  // and a .png extension.
  ASSERT_EQ(a.size(), 6u);
  EXPECT_EQ((Args{a[0], a[1], a[2], a[3], a[4]}), (Args{"-s", "format", "png", in.string(), "--out"}));
  EXPECT_EQ(fs::path(a[5]).filename().string().rfind("plexiwander-webp-", 0), 0u);
  EXPECT_EQ(fs::path(a[5]).extension(), ".png");
  EXPECT_FALSE(fs::exists(a[5]));  // deleted at the end
  auto webp = test::read_bytes(out);
  // A RIFF WebP file carries "WEBP" at bytes 8 to 12.
  EXPECT_EQ(std::string(webp.begin() + 8, webp.begin() + 12), "WEBP");
}

// These inputs are encoded to WebP without the tool. The output equals cwebp's bytes, and
// args_file never appears.
TEST_F(RecordingSips, JpegsAndPlainPngsBecomeWebpHereWithCwebpsBytes) {
  if (!find_on_path("cwebp")) GTEST_SKIP() << "cwebp is not installed";
  struct Case {
    std::string name;
    std::vector<std::uint8_t> bytes;
  };
  // Baseline, full-chroma, progressive and grey JPEGs, plus RGB and RGBA PNGs, at odd sizes.
  const Case cases[] = {
      {"baseline.jpg", test::make_jpeg(173, 91)},
      {"full-chroma.jpg", test::make_jpeg(64, 48, {.subsampled = false})},
      {"progressive.jpg", test::make_jpeg(201, 33, {.progressive = true, .quality = 70})},
      {"grey.jpg", test::make_jpeg(50, 50, {.components = 1})},
      {"rgb.png", test::make_png(97, 61, 2)},
      {"rgba.png", test::make_png(64, 40, 6)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto in = home.path() / "in" / c.name;
    test::write_bytes(in, c.bytes);
    auto out = home.path() / (c.name + ".webp");
    auto r = convert_with_sips(app, in, out, {.quality = 82});
    ASSERT_TRUE(r.ok()) << r.error().text();
    auto oracle = home.path() / "oracle.webp";
    auto cw = run_capture(Command("cwebp", {"-quiet", "-q", "82", in.string(), "-o", oracle.string()}));
    ASSERT_TRUE(cw.ok() && cw->status.success());
    EXPECT_EQ(test::read_bytes(out), test::read_bytes(oracle));
    EXPECT_FALSE(fs::exists(args_file));  // no sips run
  }
  EXPECT_TRUE(leftovers_in_temp().empty());
}

TEST_F(RecordingSips, WhatTheDecoderLeavesGoesThroughTheStandIn) {
  // Half a JPEG; the script copies a canned PNG regardless, so this case still succeeds.
  auto damaged = test::make_jpeg(80, 60);
  damaged.resize(damaged.size() / 2);
  const std::pair<std::string, std::vector<std::uint8_t>> cases[] = {
      {"cmyk.jpg", test::make_jpeg(40, 30, {.components = 4})},
      {"damaged.jpg", damaged},
      {"palette.png", test::make_png(40, 30, 3)},
  };
  for (const auto& [name, bytes] : cases) {
    SCOPED_TRACE(name);
    // Removed before each case so that args() reads only this case's run.
    fs::remove(args_file);
    auto in = home.path() / "in" / name;
    test::write_bytes(in, bytes);
    auto r = convert_with_sips(app, in, home.path() / "o.webp");
    ASSERT_TRUE(r.ok()) << r.error().text();
    auto a = args();
    ASSERT_EQ(a.size(), 6u);
    // Arguments five and six are --out and a temp path that changes each run, so only the first
    // four are compared.
    EXPECT_EQ((Args{a[0], a[1], a[2], a[3]}), (Args{"-s", "format", "png", in.string()}));
  }
  // Resized, turned or flipped pictures too.
  fs::remove(args_file);
  auto in = home.path() / "in" / "photo.jpg";
  test::write_bytes(in, test::make_jpeg(40, 30));
  ASSERT_TRUE(convert_with_sips(app, in, home.path() / "o.webp", {.rotate = 90}).ok());
  // With -r 90 there are eight arguments. args()[7] reads back the random temp path so the rest
  // can be compared exactly.
  EXPECT_EQ(args(), (Args{"-s", "format", "png", "-r", "90", in.string(), "--out", args()[7]}));
}

TEST_F(RecordingSips, APictureTooLargeForWebpFailsBeforeAnythingRuns) {
  auto in = home.path() / "in" / "wide.jpg";
  // 16384 pixels wide, one past WebP's 16383-pixel side limit; quality 10 keeps the file small.
  // The header alone must decide, so the script never runs.
  test::write_bytes(in, test::make_jpeg(16384, 2, {.quality = 10}));
  auto r = convert_with_sips(app, in, home.path() / "o.webp");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().detail(), "the image is too large for WebP (16384x2)");
  EXPECT_FALSE(fs::exists(args_file));
  EXPECT_FALSE(fs::exists(home.path() / "o.webp"));
}

TEST_F(RecordingSips, QualityResizeRotationAndFlips) {
  auto in = png_input();
  // The full argument order with every option, ending with the output path.
  ASSERT_TRUE(convert_with_sips(app, in, home.path() / "o.jpg", {.quality = 70, .width = 800, .height = 600, .rotate = 90, .flip_horizontal = true, .flip_vertical = true}).ok());
  EXPECT_EQ(args(), (Args{"-s", "format", "jpeg", "-s", "formatOptions", "70", "-z", "600", "800", "-r", "90", "-f",
                          "horizontal", "-f", "vertical", in.string(), "--out", (home.path() / "o.jpg").string()}));
  // heif maps to heic, and a width without a height adds no -z.
  ASSERT_TRUE(convert_with_sips(app, in, home.path() / "o.heif", {.quality = 50, .width = 800}).ok());
  EXPECT_EQ(args(), (Args{"-s", "format", "heic", "-s", "formatOptions", "50", in.string(), "--out",
                          (home.path() / "o.heif").string()}));
}

TEST_F(RecordingSips, SipsAbsentIsToolNotFound) {
  // A sips.absent marker in the override folder makes the tool count as missing.
  test::write_file(dir / "sips.absent", "");
  auto r = convert_with_sips(app, png_input(), home.path() / "o.jpg");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text(), "tool not found: sips");
}

TEST_F(RecordingSips, CancelEndsTheRun) {
  // This script prints one stderr line and then sleeps, so the run stays alive until it is
  // cancelled.
  test::write_file(dir / "sips", "#!/bin/sh\n[ \"$1\" = -h ] && exit 0\necho working >&2\nexec /bin/sleep 60\n");
  fs::permissions(dir / "sips", fs::perms::owner_all);
  auto in = home.path() / "in" / "deep.png";
  // A 16-bit PNG to WebP, which is a route that runs the tool.
  test::write_bytes(in, test::make_png(120, 80, 2, 16));
  // Preset to a failure so that a thread that never assigns it cannot pass the test.
  ConvResult<std::string> result = fail(ConversionError::failed("not run"));
  std::thread t([&] { result = convert_with_sips(app, in, home.path() / "o.webp"); });
  auto until = std::chrono::steady_clock::now() + 10s;
  // The first progress event comes from the script's stderr line, which shows the process is
  // running; the wait is capped at 10 seconds.
  while (app.events_named("conversion-progress").empty() && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(10ms);
  // Cancels by input path; the call must succeed and report true.
  auto c = cancel_conversion(app, in.string());
  ASSERT_TRUE(c.ok());
  EXPECT_TRUE(*c);
  t.join();
  ASSERT_FALSE(result.ok());
  // The process must end by SIGKILL with the stderr line kept in the detail, and no intermediate
  // or output may remain.
  EXPECT_EQ(result.error().detail(), "process exited with signal: 9 (SIGKILL): working");
  EXPECT_TRUE(leftovers_in_temp().empty());
  EXPECT_FALSE(fs::exists(home.path() / "o.webp"));
}

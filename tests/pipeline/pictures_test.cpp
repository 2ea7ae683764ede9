// Pictures of several frames, pages or icons through whole conversions with
// the real tools: what the output format can hold arrives, the rest is told.
// Outputs are read back with tools of their own (identify, webpmux,
// pdfinfo, exiftool).
#include <gtest/gtest.h>

#include <algorithm>

#include "converters/fit/fit.h"
#include "converters/pipeline/pipeline.h"
#include "core/process.h"
#include "fixture.h"
#include "recording_app.h"

using namespace pw;
namespace fs = std::filesystem;

namespace {

using test::run_tool;

constexpr const char* kConvert = "/usr/bin/convert";

ConvertRequest request(const fs::path& input, std::string format) {
  ConvertRequest r;
  r.input_path = input.string();
  r.output_format = std::move(format);
  return r;
}

// What a tool prints for the file, or "" when it failed.
std::string tool_says(const std::string& program, std::vector<std::string> args) {
  auto r = run_capture(Command(program, std::move(args)), std::chrono::seconds(60));
  return r && r->status.success() ? r->out : std::string();
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> v;
  std::string line;
  for (char c : text) {
    if (c == '\n') {
      v.push_back(line);
      line.clear();
    } else {
      line.push_back(c);
    }
  }
  if (!line.empty()) v.push_back(line);
  return v;
}

// Each frame as "WxH delay" (delays in hundredths of a second).
std::vector<std::string> gif_frames(const fs::path& gif) {
  return lines_of(tool_says("identify", {"-format", "%wx%h %T\n", gif.string()}));
}

// How many times a GIF plays ("Iterations: 3"), as identify tells it.
std::string gif_loops(const fs::path& gif) {
  for (const auto& line : lines_of(tool_says("identify", {"-verbose", gif.string() + "[0]"})))
    if (auto at = line.find("Iterations: "); at != std::string::npos) return line.substr(at + 12);
  return "";
}

struct Pictures : test::ConversionTest {
  void SetUp() override {
    test::ConversionTest::SetUp();
    if (!fs::exists(kConvert) || !find_on_path("identify")) GTEST_SKIP() << "ImageMagick is not installed";
  }

  // Ten frames of 60 x 40 in ten colours, shown 10, 20, ... 100 hundredths
  // of a second each, played 3 times.
  fs::path animation() {
    fs::path gif = dir / "anim.gif";
    std::vector<std::string> args = {"-loop", "3"};
    for (int i = 0; i < 10; ++i)
      args.insert(args.end(), {"-delay", std::to_string(10 * (i + 1)), "-size", "60x40",
                               "xc:rgb(" + std::to_string(25 * i) + ",80," + std::to_string(250 - 25 * i) + ")"});
    args.push_back(gif.string());
    EXPECT_TRUE(run_tool(kConvert, args));
    return gif;
  }

  // Three pages of a TIFF, 80 x 60, 70 x 50 and 80 x 60.
  fs::path three_pages() {
    fs::path tif = dir / "scan.tif";
    EXPECT_TRUE(run_tool(kConvert, {"-size", "80x60", "gradient:red-blue", "-size", "70x50", "gradient:green-white",
                                    "-size", "80x60", "plasma:", tif.string()}));
    return tif;
  }
};

TEST_F(Pictures, AnAnimationKeepsEveryFrameAndItsDelays) {
  const fs::path gif = animation();
  const auto source = gif_frames(gif);
  ASSERT_EQ(source.size(), 10u);
  std::vector<std::string> delays;
  for (int i = 0; i < 10; ++i) delays.push_back(std::to_string(10 * (i + 1)));

  auto to_gif = convert_blocking(app, request(gif, "gif"));
  ASSERT_TRUE(to_gif) << to_gif.error();
  EXPECT_EQ(gif_frames(to_gif->output_path), source);
  EXPECT_EQ(gif_loops(gif), "3");
  EXPECT_EQ(gif_loops(to_gif->output_path), "3");
  EXPECT_EQ(to_gif->notice, "");

  auto to_webp = convert_blocking(app, request(gif, "webp"));
  ASSERT_TRUE(to_webp) << to_webp.error();
  const std::string info = tool_says("webpmux", {"-info", to_webp->output_path});
  EXPECT_NE(info.find("Number of frames: 10"), std::string::npos) << info;
  EXPECT_NE(info.find("Loop Count : 3"), std::string::npos) << info;
  std::vector<std::string> webp_delays;
  for (const auto& line : lines_of(info)) {
    // "  3:    60    40    no   0   0   300   none   yes  ..."
    if (line.size() < 4 || line.find(':') == std::string::npos || line.find("No.") != std::string::npos) continue;
    std::vector<std::string> words;
    std::string word;
    for (char c : line + " ") {
      if (c == ' ') {
        if (!word.empty()) words.push_back(word);
        word.clear();
      } else {
        word.push_back(c);
      }
    }
    if (words.size() > 6 && words[0].back() == ':' && std::isdigit(static_cast<unsigned char>(words[0][0])))
      webp_delays.push_back(std::to_string(std::stoi(words[6]) / 10));
  }
  EXPECT_EQ(webp_delays, delays) << info;

  // Back from the animated WebP, through the ImageMagick route (a crop) too.
  auto back = convert_blocking(app, request(to_webp->output_path, "gif"));
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(gif_frames(back->output_path).size(), 10u);
  ConvertRequest crop = request(gif, "gif");
  crop.crop_x = 10, crop.crop_y = 5, crop.crop_w = 30, crop.crop_h = 20;
  auto cropped = convert_blocking(app, crop);
  ASSERT_TRUE(cropped) << cropped.error();
  EXPECT_EQ(engine_name(cropped->engine), "imagemagick");
  const auto frames = gif_frames(cropped->output_path);
  ASSERT_EQ(frames.size(), 10u);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(frames[i], "30x20 " + delays[i]);
}

TEST_F(Pictures, EveryPageOfATiffReachesAPdfOrATiff) {
  const fs::path tif = three_pages();
  for (bool crop : {false, true}) {
    SCOPED_TRACE(crop ? "ImageMagick (a crop)" : "sips");
    ConvertRequest r = request(tif, "pdf");
    if (crop) r.crop_x = 0, r.crop_y = 0, r.crop_w = 40, r.crop_h = 30;
    auto pdf = convert_blocking(app, r);
    ASSERT_TRUE(pdf) << pdf.error();
    EXPECT_NE(tool_says("pdfinfo", {pdf->output_path}).find("Pages:           3"), std::string::npos);
    EXPECT_EQ(pdf->notice, "");
    fs::remove(pdf->output_path);
  }
  auto again = convert_blocking(app, request(tif, "tiff"));
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(lines_of(tool_says("identify", {"-format", "%wx%h\n", again->output_path})).size(), 3u);
}

// JPEG, PNG and BMP hold one picture: the first, and a word of the rest.
TEST_F(Pictures, AFormatOfOnePictureTakesTheFirstAndSaysSo) {
  const fs::path gif = animation(), tif = three_pages();
  struct Case {
    fs::path input;
    std::string to, notice;
  };
  const Case cases[] = {
      {gif, "jpg", "Only the first of the 10 frames was kept: JPEG holds one picture."},
      {gif, "png", "Only the first of the 10 frames was kept: PNG holds one picture."},
      {gif, "bmp", "Only the first of the 10 frames was kept: BMP holds one picture."},
      {tif, "jpg", "Only the first of the 3 pages was kept: JPEG holds one picture."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input.filename().string() + " -> " + c.to);
    auto r = convert_blocking(app, request(c.input, c.to));
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->notice, c.notice);
    EXPECT_EQ(tool_says("identify", {"-format", "%wx%h\n", r->output_path}), c.input == gif ? "60x40\n" : "80x60\n");
    // The first frame's colour, not another's.
    if (c.input == gif)
      EXPECT_EQ(tool_says(kConvert, {r->output_path, "-format", "%[fx:p{30,20}.r<0.05]", "info:"}), "1");
    fs::remove(r->output_path);
  }
  // Through ImageMagick (a crop) the same.
  ConvertRequest crop = request(gif, "png");
  crop.crop_x = 0, crop.crop_y = 0, crop.crop_w = 20, crop.crop_h = 20;
  auto r = convert_blocking(app, crop);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->notice, "Only the first of the 10 frames was kept: PNG holds one picture.");
  EXPECT_EQ(tool_says("identify", {"-format", "%wx%h\n", r->output_path}), "20x20\n");
}

// A favicon holds one picture at several sizes: the largest is taken, and
// ImageMagick's one file per icon never stays behind.
TEST_F(Pictures, AnIconFileGivesItsLargestIcon) {
  const fs::path png = dir / "logo.png", ico = dir / "favicon.ico";
  ASSERT_TRUE(run_tool(kConvert, {"-size", "128x128", "gradient:red-blue", png.string()}));
  ASSERT_TRUE(run_tool(kConvert, {png.string(), "-define", "icon:auto-resize=16,32,128,48", ico.string()}));
  for (std::string to : {"png", "jpg", "webp"}) {
    SCOPED_TRACE(to);
    auto r = convert_blocking(app, request(ico, to));
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->notice, "Only the largest of the 4 icons (128 x 128) was kept.");
    EXPECT_EQ(tool_says("identify", {"-format", "%wx%h\n", r->output_path}), "128x128\n");
    fs::remove(r->output_path);
  }
  std::vector<std::string> left;
  for (auto& e : fs::directory_iterator(dir)) left.push_back(e.path().filename().string());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"favicon.ico", "logo.png"}));
}

// libvips refuses 64-bit samples; ImageMagick, the engine after it, reads them.
TEST_F(Pictures, APictureLibvipsCannotReadGoesToImageMagick) {
  const fs::path tif = dir / "float.tif";
  // ImageMagick writes it whole but fails on a tag libtiff does not know.
  run_tool(kConvert, {"-size", "32x32", "gradient:", "-size", "32x32", "gradient:white-black", "-colorspace", "gray",
                      "-define", "quantum:format=floating-point", "-depth", "64", tif.string()});
  ASSERT_EQ(tool_says("identify", {"-format", "%z\n", tif.string()}), "64\n64\n");
  auto png = convert_blocking(app, request(tif, "png"));
  ASSERT_TRUE(png) << png.error();
  EXPECT_EQ(tool_says("identify", {"-format", "%wx%h\n", png->output_path}), "32x32\n");
  EXPECT_EQ(png->notice, "Only the first of the 2 pages was kept: PNG holds one picture.");
  auto pdf = convert_blocking(app, request(tif, "pdf"));
  ASSERT_TRUE(pdf) << pdf.error();
  EXPECT_NE(tool_says("pdfinfo", {pdf->output_path}).find("Pages:           2"), std::string::npos);
}

// A size is asked of the picture as it shows: a phone photo stored sideways
// (orientation 6) is turned upright before it is sized.
TEST_F(Pictures, AnOrientedPhotoResizedShowsAtTheAskedSize) {
  if (!find_on_path("exiftool")) GTEST_SKIP() << "exiftool is not installed";
  const fs::path jpg = dir / "phone.jpg";
  ASSERT_TRUE(run_tool(kConvert, {"-size", "120x80", "gradient:red-blue", jpg.string()}));
  ASSERT_TRUE(run_tool("exiftool", {"-q", "-overwrite_original", "-Orientation#=6", jpg.string()}));
  for (std::string to : {"jpg", "png", "tiff"}) {
    SCOPED_TRACE(to);
    ConvertRequest r = request(jpg, to);
    r.width = 40, r.height = 60;  // upright, as the page shows it
    auto out = convert_blocking(app, r);
    ASSERT_TRUE(out) << out.error();
    // The size stored, and the orientation that shows it (none or 1: as stored).
    EXPECT_EQ(tool_says("exiftool", {"-s3", "-n", "-ImageSize", out->output_path}), "40 60\n");
    const std::string orientation = tool_says("exiftool", {"-s3", "-n", "-Orientation", out->output_path});
    EXPECT_TRUE(orientation == "" || orientation == "1\n") << orientation;
    fs::remove(out->output_path);
  }
}

// A picture the page drew anew from a camera photo (marks that blur or
// blend, light and colour) becomes a JPEG with the photo's camera, date and
// location, upright as drawn; "Remove location" takes them out, and a PNG
// gets none.
TEST_F(Pictures, APictureDrawnFromAPhotoKeepsItsCameraDataInAJpeg) {
  const fs::path photo = "/usr/share/doc/opencv-doc/examples/data/leuvenA.jpg";
  if (!fs::exists(photo) || !find_on_path("exiftool")) GTEST_SKIP() << "opencv-doc or exiftool is not installed";
  const auto camera = [](const fs::path& p) {
    return tool_says("exiftool", {"-s3", "-n", "-Model", "-GPSLatitude", "-GPSLongitude", "-DateTimeOriginal", "-Orientation", p.string()});
  };
  const std::string want = tool_says("exiftool", {"-s3", "-n", "-Model", "-GPSLatitude", "-GPSLongitude", "-DateTimeOriginal", photo.string()});
  ASSERT_NE(want.find("iPhone 6"), std::string::npos) << want;
  // The same photo stored on its side: the page draws it upright.
  const fs::path turned = dir / "turned.jpg";
  ASSERT_TRUE(run_tool("exiftool", {"-q", "-n", "-Orientation=6", "-o", turned.string(), photo.string()}));
  const fs::path drawn = dir / "edit.png";
  ASSERT_TRUE(run_tool(kConvert, {photo.string(), "-rotate", "90", "-fill", "yellow", "-draw", "rectangle 10,10 200,60", drawn.string()}));

  for (const fs::path& from : {photo, turned}) {
    SCOPED_TRACE(from.filename().string());
    ConvertRequest r = request(drawn, "jpg");
    r.metadata_from = from.string();
    auto out = convert_blocking(app, r);
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ(camera(out->output_path), want + "1\n");
    EXPECT_EQ(tool_says("identify", {"-format", "%wx%h", out->output_path}), "563x751");
    EXPECT_EQ(out->notice, "");
    fs::remove(out->output_path);
  }
  ConvertRequest stripped = request(drawn, "jpg");
  stripped.metadata_from = photo.string();
  stripped.strip_metadata = true;
  auto out = convert_blocking(app, stripped);
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(camera(out->output_path), "");
  fs::remove(out->output_path);
  ConvertRequest png = request(drawn, "png");
  png.metadata_from = photo.string();
  out = convert_blocking(app, png);
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(tool_says("exiftool", {"-s3", "-GPSLatitude", "-Model", out->output_path}), "");
}

}  // namespace

namespace {

// A budget no quality meets is told with the result; one that is met is not.
TEST_F(Pictures, ASizeTargetOutOfReachIsToldWithTheResult) {
  const fs::path png = dir / "photo.png";
  ASSERT_TRUE(run_tool(kConvert, {"-size", "300x200", "-seed", "4", "plasma:", png.string()}));
  ConvertRequest r = request(png, "jpg");
  r.target_bytes = 1024;
  auto missed = convert_blocking(app, r);
  ASSERT_TRUE(missed) << missed.error();
  const auto size = fs::file_size(missed->output_path);
  EXPECT_GT(size, 1024u);
  EXPECT_EQ(missed->notice, missed_target_notice(size));
  fs::remove(missed->output_path);
  r.target_bytes = 2 * size;
  auto met = convert_blocking(app, r);
  ASSERT_TRUE(met) << met.error();
  EXPECT_LE(fs::file_size(met->output_path), 2 * size);
  EXPECT_EQ(met->notice, "");
}

}  // namespace

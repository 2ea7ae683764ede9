/*
 * Exercises background removal end to end: the cut-out keeps the photo's size, clears or whitens
 * the background, writes an sRGB-tagged RGBA PNG, keeps a white shirt's edge light and reads back
 * whole when large. Failures come as sentences: no subject, unreadable input, or a missing model.
 * Previews go to the private temporary folder under fresh names. The process-wide counters
 * `model_loads` and `network_runs` show that the model is loaded once per process and that a
 * picture runs through the network once until its file changes, shared across preview, save and
 * conversion. Because those counters span the whole test process, the caching test measures from a
 * baseline taken at its start.
 */
#include "converters/background/background.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "converters/pipeline/pipeline.h"
#include "converters/runner/runner.h"
#include "core/paths.h"
#include "recording_app.h"

namespace fs = std::filesystem;
using namespace pw;
using pw::test::RecordingApp;
using pw::test::TestHome;

namespace {

// A stock photo from the OpenCV documentation package. Several tests depend on it being installed.
const fs::path kPerson = "/usr/share/doc/opencv-doc/examples/data/messi5.jpg";

bool has_srgb_chunk(const fs::path& png) {
  // A plain search of the file's bytes for the chunk name, not a parse of the PNG chunk list.
  std::string bytes = pw::test::read_file(png);
  return bytes.find("sRGB") != std::string::npos;
}

double opaque_share(const cv::Mat& rgba) {
  std::vector<cv::Mat> ch;
  cv::split(rgba, ch);
  // Counts only fully opaque pixels (alpha exactly 255). For example, 30 720 of 640 × 480 gives
  // 0.1. Expects 4 channels, with alpha last.
  return cv::countNonZero(ch[3] == 255) / static_cast<double>(rgba.total());
}

class BackgroundTest : public ::testing::Test {
 protected:
  TestHome home;
  RecordingApp app{home.path()};
  void SetUp() override {
    // Runs before every test of the fixture, so a missing model fails each one with the build
    // target to run instead of giving misleading results.
    if (!fs::exists(background_model_path(app.resource_dir())))
      FAIL() << "no model at " << background_model_path(app.resource_dir()) << " (build target pw_background_model)";
  }
};

TEST_F(BackgroundTest, CutOutOfAPersonKeepsTheSizeAndClearsTheBackground) {
  ASSERT_TRUE(background_removal_available(app));
  cv::Mat input = cv::imread(kPerson.string(), cv::IMREAD_COLOR);
  ASSERT_FALSE(input.empty());

  struct Case {
    bool white;
    double min_opaque, max_opaque;
  };
  // A transparent cut-out must leave 5 to 60 % of the pixels fully opaque. On white every pixel
  // must be opaque, so both bounds are 1.0.
  for (Case c : {Case{false, 0.05, 0.6}, Case{true, 1.0, 1.0}}) {
    SCOPED_TRACE(c.white ? "white" : "transparent");
    fs::path out = home.path() / (c.white ? "white.png" : "clear.png");
    // Pre-existing output checks that the result replaces a file already at that path.
    pw::test::write_file(out, "old content");  // replaced
    auto r = remove_background(app, kPerson, out, c.white);
    ASSERT_TRUE(r.ok()) << r.error();

    cv::Mat cut = cv::imread(out.string(), cv::IMREAD_UNCHANGED);
    ASSERT_EQ(cut.type(), CV_8UC4);
    EXPECT_EQ(cut.size(), input.size());
    EXPECT_TRUE(has_srgb_chunk(out));
    const double share = opaque_share(cut);
    EXPECT_GE(share, c.min_opaque);
    EXPECT_LE(share, c.max_opaque);
    // The corner is crowd in the stands: background either way.
    cv::Vec4b corner = cut.at<cv::Vec4b>(5, 5);
    if (c.white) {
      EXPECT_EQ(corner, cv::Vec4b(255, 255, 255, 255));
    } else {
      EXPECT_EQ(corner[3], 0);
      // The player's shirt near the middle of the frame stays solid.
      EXPECT_EQ(cut.at<cv::Vec4b>(150, 240)[3], 255);
    }
  }
  // The loader counter is process-wide, so this holds only if no earlier call in the process
  // loaded the network a second time.
  EXPECT_EQ(background_detail::model_loads(), 1) << "the network is loaded once per process";
}

// A white T-shirt before a dark wall (a real portrait): the shirt's soft
// edge held the wall's colour, a grey line along the shoulders on white.
TEST_F(BackgroundTest, TheEdgeOfAWhiteShirtStaysWhiteOnWhite) {
  const fs::path portrait = "/usr/share/doc/opencv-doc/opencv4/html/227943776_1.jpg";
  for (bool white : {true, false}) {
    SCOPED_TRACE(white ? "over white" : "transparent, laid over white");
    // Both iterations write the same file, so each run reads back what it has just written.
    const fs::path out = home.path() / "shirt.png";
    auto r = remove_background(app, portrait, out, white);
    ASSERT_TRUE(r.ok()) << r.error();
    cv::Mat cut = cv::imread(out.string(), cv::IMREAD_UNCHANGED);
    ASSERT_EQ(cut.type(), CV_8UC4);
    // The left shoulder, from the neck down to the picture's edge.
    const cv::Rect shoulder(0, 240, 140, 90);
    double darkest = 255;
    for (int y = shoulder.y; y < shoulder.br().y; ++y)
      for (int x = shoulder.x; x < shoulder.br().x; ++x) {
        const cv::Vec4b p = cut.at<cv::Vec4b>(y, x);
        const double a = p[3] / 255.0;
        // Luminance with weights in BGR order, blended over white by alpha. A fully transparent
        // pixel gives 255, and an opaque (100, 100, 100) gives 100.
        const double grey = (0.0722 * p[0] + 0.7152 * p[1] + 0.2126 * p[2]) * a + 255 * (1 - a);
        darkest = std::min(darkest, grey);
      }
    // 200 is the threshold below which a pixel counts as the dark line.
    EXPECT_GE(darkest, 200) << "a line darker than the shirt along its edge";
  }
}

// A large, grainy photo: its pixel data is deflated into many chunks. Both
// cut-outs read back whole, and the transparent one laid over white is the
// white one, pixel for pixel.
TEST_F(BackgroundTest, ALargeCutOutReadsBackWhole) {
  cv::Mat photo = cv::imread(kPerson.string(), cv::IMREAD_COLOR);
  ASSERT_FALSE(photo.empty());
  // Upscaling plus noise makes the image hard to compress. That is what pushes the PNG over 1 MiB
  // and into many chunks.
  cv::resize(photo, photo, cv::Size(2400, 1500), 0, 0, cv::INTER_CUBIC);
  // The noise is added in signed 16-bit so values below 0 or above 255 saturate when converted
  // back, instead of wrapping.
  cv::Mat grain(photo.size(), CV_16SC3);
  cv::randn(grain, 0, 12);
  photo.convertTo(photo, CV_16SC3);
  cv::add(photo, grain, photo);
  photo.convertTo(photo, CV_8UC3);
  const fs::path input = home.path() / "grainy.jpg";
  ASSERT_TRUE(cv::imwrite(input.string(), photo, {cv::IMWRITE_JPEG_QUALITY, 95}));

  const fs::path clear = home.path() / "clear.png", white = home.path() / "white.png";
  ASSERT_TRUE(remove_background(app, input, clear, false).ok());
  ASSERT_TRUE(remove_background(app, input, white, true).ok());
  EXPECT_GT(fs::file_size(clear), 1u << 20);
  const cv::Mat cut = cv::imread(clear.string(), cv::IMREAD_UNCHANGED);
  const cv::Mat on_white = cv::imread(white.string(), cv::IMREAD_UNCHANGED);
  ASSERT_EQ(cut.type(), CV_8UC4);
  ASSERT_EQ(on_white.type(), CV_8UC4);
  ASSERT_EQ(cut.size(), photo.size());
  ASSERT_EQ(on_white.size(), photo.size());
  int differ = 0;
  for (int y = 0; y < cut.rows; ++y)
    for (int x = 0; x < cut.cols; ++x) {
      const cv::Vec4b p = cut.at<cv::Vec4b>(y, x), w = on_white.at<cv::Vec4b>(y, x);
      // The expected white composite with rounding. For a channel of 100 at alpha 128: (12 800 +
      // 32 385 + 127) / 255 = 177. Each channel that differs adds one to `differ`.
      for (int c = 0; c < 3; ++c) differ += w[c] != (p[c] * p[3] + 255 * (255 - p[3]) + 127) / 255;
      differ += w[3] != 255;
    }
  EXPECT_EQ(differ, 0);
  EXPECT_GT(opaque_share(cut), 0.05);
}

TEST_F(BackgroundTest, PicturesWithoutASubjectSayNoSubject) {
  for (cv::Scalar colour : {cv::Scalar(128, 128, 128), cv::Scalar(255, 255, 255)}) {
    fs::path in = home.path() / "plain.png";
    // Flat grey and flat white images of 640 × 480, with nothing to cut out.
    cv::imwrite(in.string(), cv::Mat(480, 640, CV_8UC3, colour));
    fs::path out = home.path() / "plain-cut.png";
    auto r = remove_background(app, in, out, false);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "No subject found to cut out. This works best on a photo of a person, pet or object.");
    // A failed cut-out must leave no output file behind.
    EXPECT_FALSE(fs::exists(out));
  }
}

TEST_F(BackgroundTest, UnreadableInputIsAFailureSentence) {
  fs::path in = pw::test::write_file(home.path() / "broken.jpg", "not an image");
  auto r = remove_background(app, in, home.path() / "x.png", false);
  ASSERT_FALSE(r.ok());
  // A prefix test: only the opening of the sentence is fixed.
  EXPECT_EQ(r.error().rfind("Background removal failed: ", 0), 0u) << r.error();
}

TEST_F(BackgroundTest, PreviewsStageFreshFilesInThePrivateTemporaryFolder) {
  auto first = commands::remove_background_preview(app, kPerson.string());
  auto second = commands::remove_background_preview(app, kPerson.string());
  ASSERT_TRUE(first.ok()) << first.error();
  ASSERT_TRUE(second.ok()) << second.error();
  fs::path a = first->get<std::string>(), b = second->get<std::string>();
  // Two previews of the same picture get different file names.
  EXPECT_NE(a, b);
  auto tmp = private_temp_dir();
  ASSERT_TRUE(tmp.ok());
  for (const fs::path& p : {a, b}) {
    EXPECT_EQ(p.parent_path(), *tmp);
    EXPECT_EQ(p.filename().string().rfind("pw-cutout-", 0), 0u);
    EXPECT_EQ(p.extension(), ".png");
    EXPECT_EQ(cv::imread(p.string(), cv::IMREAD_UNCHANGED).type(), CV_8UC4);
  }
  // Still one load after the earlier cut-outs in this process.
  EXPECT_EQ(background_detail::model_loads(), 1);
}

// The preview, the editor's save and the conversion each cut the same picture
// out: the network runs once for it, and again once the file changed.
TEST_F(BackgroundTest, APictureIsRunThroughTheNetworkOncePerVersion) {
  fs::path input = home.path() / "person.jpg";
  // A private copy lets the test change its modification time without touching the shared sample.
  fs::copy_file(kPerson, input);
  // The counter is process-wide, so runs are measured from this baseline.
  const int before = background_detail::network_runs();
  auto preview = commands::remove_background_preview(app, input.string());
  ASSERT_TRUE(preview.ok()) << preview.error();
  ASSERT_TRUE(remove_background(app, input, home.path() / "white.png", true).ok());
  // Preview and save together cost one network run: the second reuses the first's mask.
  EXPECT_EQ(background_detail::network_runs(), before + 1);
  const cv::Mat first = cv::imread(preview->get<std::string>(), cv::IMREAD_UNCHANGED);

  // Moving the time forward 2 seconds makes the file count as a new version even though its bytes
  // are unchanged.
  fs::last_write_time(input, fs::last_write_time(input) + std::chrono::seconds(2));
  auto again = commands::remove_background_preview(app, input.string());
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_EQ(background_detail::network_runs(), before + 2);
  // Same bytes in, so the new run's preview must match the first to the last value.
  EXPECT_EQ(cv::norm(first, cv::imread(again->get<std::string>(), cv::IMREAD_UNCHANGED), cv::NORM_INF), 0.0);
}

TEST_F(BackgroundTest, ConversionsWithBackgroundRemovalCutOutFirst) {
  // The conversion state is registered on the app before `convert_blocking` runs.
  app.states().manage(std::make_shared<ActiveConversions>());
  fs::path input = home.path() / "person.jpg";
  fs::copy_file(kPerson, input);
  ConvertRequest r;
  r.input_path = input.string();
  r.output_format = "png";
  r.remove_bg = true;
  auto result = convert_blocking(app, r);
  ASSERT_TRUE(result.ok()) << result.error();
  cv::Mat out = cv::imread(result->output_path, cv::IMREAD_UNCHANGED);
  ASSERT_EQ(out.type(), CV_8UC4);
  // The crowd corner is transparent, showing the cut-out happened before the PNG was written.
  EXPECT_EQ(out.at<cv::Vec4b>(5, 5)[3], 0);
}

// Without the model (its own process, so the network is not loaded yet).
TEST(BackgroundUnavailable, SaysWhatIsMissing) {
  TestHome home;
  RecordingApp app{home.path()};
  // Points resources at a folder that does not exist, so no model file is found.
  app.res_dir = home.path() / "no-resources";
  EXPECT_FALSE(background_removal_available(app));
  auto r = commands::remove_background_preview(app, kPerson.string());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), background_removal_unavailable_text());
  // The unavailable message names no other platform.
  EXPECT_EQ(background_removal_unavailable_text().find("macOS"), std::string::npos);
}

}  // namespace

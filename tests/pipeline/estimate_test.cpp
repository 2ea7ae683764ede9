// Size estimates beside the conversions they estimate, on real clips from
// opencv-doc: an MPEG-4 AVI with AC-3 sound (Megamind), a long surveillance
// clip (vtest, 79 s) and a Cinepak clip without sound (tree).
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <thread>

#include "converters/pipeline/pipeline.h"
#include "core/paths.h"
#include "fixture.h"

using namespace pw;
namespace fs = std::filesystem;

namespace {

const fs::path kData = "/usr/share/doc/opencv-doc/examples/data";

struct Estimates : test::ConversionTest {
  struct Case {
    std::string what, clip, format;
    FfmpegOptions options;
    std::optional<std::uint64_t> target;
    std::optional<std::uint32_t> quality;
  };

  static FfmpegOptions range(const char* start, const char* end) {
    FfmpegOptions o;
    o.start_time = start;
    o.end_time = end;
    return o;
  }

  // Each case estimated, then converted: the estimate within a fifth of the file.
  void agree(const std::vector<Case>& cases) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.what);
      ConvertRequest r;
      r.input_path = fs::path(c.clip).is_absolute() ? c.clip : (kData / c.clip).string();
      r.output_format = c.format;
      r.output_dir = dir.string();
      r.auto_overwrite = true;
      r.video_options = c.options;
      r.target_bytes = c.target;
      r.quality = c.quality;
      auto estimate = estimate_output_bytes(app, r);
      ASSERT_TRUE(estimate) << estimate.error().text();
      ASSERT_TRUE(*estimate);
      auto made = convert_blocking(app, r);
      ASSERT_TRUE(made) << made.error().text();
      const double real = static_cast<double>(fs::file_size(made->output_path));
      std::printf("%-44s estimate %9llu B, real %9.0f B, %+.1f %%\n", c.what.c_str(),
                  static_cast<unsigned long long>(**estimate), real, (static_cast<double>(**estimate) / real - 1) * 100);
      EXPECT_GE(static_cast<double>(**estimate), real * 0.8);
      EXPECT_LE(static_cast<double>(**estimate), real * 1.2);
      fs::remove(made->output_path);
    }
  }

  void SetUp() override {
    test::ConversionTest::SetUp();
    if (!fs::exists(kData / "vtest.avi")) GTEST_SKIP() << "opencv-doc is not installed";
  }
};

// The preset's constant quality, whose size only the content tells: a short
// range is encoded whole, a long one on three stretches.
TEST_F(Estimates, AtAQualityLevelAgreeWithTheRealFile) {
  FfmpegOptions low;
  low.crf = 32;
  FfmpegOptions long_high = range("10", "40");
  long_high.crf = 18;
  agree({
      {"Megamind to MP4, medium", "Megamind.avi", "mp4", {}, {}},
      {"Megamind to MP4, low", "Megamind.avi", "mp4", low, {}},
      {"tree to MP4 (no sound)", "tree.avi", "mp4", {}, {}},
      {"vtest 10-40 s to MP4, medium", "vtest.avi", "mp4", range("10", "40"), {}},
      {"vtest 10-40 s to MP4, high", "vtest.avi", "mp4", long_high, {}},
      {"vtest 10-40 s to WebM", "vtest.avi", "webm", range("10", "40"), {}},
      {"Megamind to AVI (MPEG-4 and MP3)", "Megamind.avi", "avi", {}, {}},
  });
}

// A photo made JPG, PNG or WebP at the page's default quality is converted for its estimate, a large one on a
// part of it: four real photos side by side (5.7 MP) stand for a camera's.
TEST_F(Estimates, OfPicturesAgreeWithTheRealFile) {
  const std::string large = (dir / "aloe four.jpg").string();
  ASSERT_TRUE(test::run_tool("convert", {(kData / "aloeL.jpg").string(), (kData / "aloeR.jpg").string(), "+append", "(",
                                         (kData / "aloeR.jpg").string(), (kData / "aloeL.jpg").string(), "+append", ")",
                                         "-append", "-quality", "92", large}));
  std::vector<Case> cases;
  for (const char* format : {"jpg", "png", "webp"}) {
    cases.push_back({std::string("baboon to ") + format, "baboon.jpg", format, {}, {}, 80});
    cases.push_back({std::string("smarties (PNG) to ") + format, "smarties.png", format, {}, {}, 80});
    cases.push_back({std::string("four aloe photos to ") + format, large, format, {}, {}, 80});
  }
  agree(cases);
}

// A PDF's pages made PNG or JPG pictures, one a page (an archive of them), at the page's 150 dpi: a short one is
// converted whole for its estimate, a long one told from pages spread through it. Real manuals from Debian's docs.
TEST_F(Estimates, OfAPdfsPagesAgreeWithTheRealFile) {
  const fs::path manual = "/usr/share/doc/libtasn1-doc/libtasn1.pdf";            // 36 pages
  const fs::path spec = "/usr/share/doc/shared-mime-info/shared-mime-info-spec.pdf";  // 17 pages
  if (!fs::exists(manual) || !fs::exists(spec)) GTEST_SKIP() << "libtasn1-doc or shared-mime-info is not installed";
  const std::string three = (dir / "three pages.pdf").string();
  ASSERT_TRUE(test::run_tool("qpdf", {manual.string(), "--pages", manual.string(), "1-3", "--", three}));
  struct PdfCase {
    std::string pdf, format;
    double within;  // a share of the real size
  };
  for (const auto& c : std::vector<PdfCase>{{three, "png", 0.0},
                                            {three, "jpg", 0.0},
                                            {spec.string(), "png", 0.1},
                                            {manual.string(), "png", 0.1},
                                            {manual.string(), "jpg", 0.1}}) {
    SCOPED_TRACE(c.pdf + " to " + c.format);
    ConvertRequest r;
    r.input_path = c.pdf;
    r.output_format = c.format;
    r.output_dir = dir.string();
    r.auto_overwrite = true;
    r.pdf_image_options = PdfImageOptions{};
    r.pdf_image_options->density = 150;
    auto estimate = estimate_output_bytes(app, r);
    ASSERT_TRUE(estimate) << estimate.error().text();
    ASSERT_TRUE(*estimate);
    auto made = convert_blocking(app, r);
    ASSERT_TRUE(made) << made.error().text();
    EXPECT_EQ(fs::path(made->output_path).extension(), ".zip");
    const double real = static_cast<double>(fs::file_size(made->output_path));
    std::printf("%-60s estimate %9llu B, real %9.0f B, %+.1f %%\n", (fs::path(c.pdf).filename().string() + " to " + c.format).c_str(),
                static_cast<unsigned long long>(**estimate), real, (static_cast<double>(**estimate) / real - 1) * 100);
    EXPECT_NEAR(static_cast<double>(**estimate), real, real * c.within);
    fs::remove(made->output_path);
  }
}

// A stopped estimate ends as cancelled, between two of a PDF's pages, and leaves nothing.
TEST_F(Estimates, StopWhenCancelled) {
  const fs::path manual = "/usr/share/doc/libtasn1-doc/libtasn1.pdf";
  if (!fs::exists(manual)) GTEST_SKIP() << "libtasn1-doc is not installed";
  ConvertRequest r;
  r.input_path = manual.string();
  r.output_format = "png";
  r.pdf_image_options = PdfImageOptions{};
  r.pdf_image_options->density = 600;
  const auto before = test::names_in(private_temp_dir().value());
  EXPECT_FALSE(cancel_estimates(app, r.input_path));
  std::optional<ConvResult<std::optional<std::uint64_t>>> told;
  std::atomic<bool> done{false};
  std::thread estimating([&] {
    told = estimate_output_bytes(app, r);
    done = true;
  });
  // Stopped once its pages render, in this process where no kill reaches them.
  const auto rendering = [&] {
    for (const auto& name : test::names_in(private_temp_dir().value()))
      if (name.starts_with("plexiwander_pdf2img")) return true;
    return false;
  };
  while (!done && !rendering()) std::this_thread::yield();
  while (!done && !cancel_estimates(app, r.input_path)) std::this_thread::yield();
  estimating.join();
  EXPECT_FALSE(cancel_estimates(app, r.input_path));
  ASSERT_TRUE(told);
  ASSERT_FALSE(*told);
  EXPECT_EQ(told->error().kind(), ConversionError::Kind::Cancelled) << told->error().text();
  EXPECT_EQ(test::names_in(private_temp_dir().value()), before);
}

// Two passes spend the bitrate the target leaves: below the source's it is
// about the target, above it the source's own.
TEST_F(Estimates, UnderASizeTargetAgreeWithTheRealFile) {
  agree({
      {"Megamind 2-6 s to MP4 under 300 KB", "Megamind.avi", "mp4", range("2", "6"), 300 * 1024},
      {"Megamind 2-6 s to MP4 under 20 MB", "Megamind.avi", "mp4", range("2", "6"), 20 * 1024 * 1024},
      {"vtest to MP4 under 2 MB", "vtest.avi", "mp4", {}, 2 * 1024 * 1024},
  });
}

// A trimmed clip made a GIF ends where the trim does, and is estimated so.
TEST_F(Estimates, AGifOfATrimAgreesWithTheRealFile) {
  agree({{"tree 1-5 s to GIF", "tree.avi", "gif", range("1", "5"), {}}});
  ConvertRequest r;
  r.input_path = (kData / "tree.avi").string();
  r.output_format = "gif";
  r.output_dir = dir.string();
  r.video_options = range("1", "5");
  auto made = convert_blocking(app, r);
  ASSERT_TRUE(made) << made.error().text();
  auto probe = probe_duration("ffmpeg", made->output_path);
  ASSERT_TRUE(probe);
  EXPECT_NEAR(*probe, 4.0, 0.2);
}

// An estimate is no conversion: no progress reaches the windows, and its
// trial files go.
TEST_F(Estimates, ShowNoProgressAndLeaveNothing) {
  ConvertRequest r;
  r.input_path = (kData / "Megamind.avi").string();
  r.output_format = "mp4";
  r.video_options = range("0", "2");
  const auto before = test::names_in(private_temp_dir().value());
  auto estimate = estimate_output_bytes(app, r);
  ASSERT_TRUE(estimate) << estimate.error().text();
  EXPECT_TRUE(*estimate);
  EXPECT_TRUE(app.events_named("conversion-progress").empty());
  EXPECT_EQ(test::names_in(private_temp_dir().value()), before);
  EXPECT_TRUE(test::names_in(dir).empty());

  // So do a picture's trial runs.
  ConvertRequest picture;
  picture.input_path = (kData / "fruits.jpg").string();
  picture.output_format = "png";
  auto told = estimate_output_bytes(app, picture);
  ASSERT_TRUE(told) << told.error().text();
  EXPECT_TRUE(*told);
  EXPECT_TRUE(app.events_named("conversion-progress").empty());
  EXPECT_EQ(test::names_in(private_temp_dir().value()), before);
  EXPECT_TRUE(test::names_in(dir).empty());

  // Other engines and unreadable inputs answer as a conversion would.
  picture.output_format = "pdf";
  auto none = estimate_output_bytes(app, picture);
  ASSERT_TRUE(none) << none.error().text();
  EXPECT_FALSE(*none);
  ConvertRequest missing = r;
  missing.input_path = (dir / "gone.avi").string();
  EXPECT_FALSE(estimate_output_bytes(app, missing));
}

}  // namespace

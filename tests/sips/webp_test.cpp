// WebP encoding against cwebp as the oracle.
#include <gtest/gtest.h>

#include "converters/sips/sips.h"
#include "core/process.h"
#include "fixtures.h"
#include "recording_app.h"

using namespace pw;
namespace fs = std::filesystem;

namespace {

// Runs the cwebp command line on the PNG file at quality `q` and returns the file it wrote; an
// empty vector when the command cannot be run or exits non-zero, which the callers'
// ASSERT_FALSE(theirs.empty()) turns into a test failure.
std::vector<std::uint8_t> cwebp(const fs::path& png, const std::string& q, const fs::path& out) {
  auto r = run_capture(Command("cwebp", {"-quiet", "-q", q, png.string(), "-o", out.string()}));
  if (!r || !r->status.success()) return {};
  return test::read_bytes(out);
}

// Every test on this fixture is skipped when cwebp is not on PATH, and `home` gives each test its
// own folder for the input PNG and cwebp's outputs.
struct Webp : ::testing::Test {
  test::TestHome home;
  void SetUp() override {
    if (!find_on_path("cwebp")) GTEST_SKIP() << "cwebp (Debian package webp) is not installed";
  }
};

}  // namespace

// Optional integer quality to float: no value gives 75, 0 is raised to 1 and 150 is capped at 100,
// so the result stays between 1 and 100.
TEST(WebpQuality, Mapping) {
  EXPECT_EQ(webp_quality(std::nullopt), 75.0f);
  EXPECT_EQ(webp_quality(0), 1.0f);
  EXPECT_EQ(webp_quality(1), 1.0f);
  EXPECT_EQ(webp_quality(80), 80.0f);
  EXPECT_EQ(webp_quality(100), 100.0f);
  EXPECT_EQ(webp_quality(150), 100.0f);
}

TEST_F(Webp, RgbBytesEqualCwebpAtEveryQuality) {
  auto png = test::make_png(97, 61, 2);
  auto in = home.path() / "rgb.png";
  test::write_bytes(in, png);
  // Each pair is the quality handed to encode_png_to_webp and the word cwebp gets for the same
  // effective quality after the mapping above, so 0 is compared with `-q 1` and 150 with `-q 100`.
  for (auto [q, word] : {std::pair<std::optional<std::uint32_t>, std::string>{std::nullopt, "75"},
                         {80, "80"}, {0, "1"}, {150, "100"}, {37, "37"}}) {
    auto ours = encode_png_to_webp(png, q);
    ASSERT_TRUE(ours.ok()) << ours.error().text();
    // A separate output name per quality, for instance c75.webp for the default, so no run reads
    // another run's file.
    auto theirs = cwebp(in, word, home.path() / ("c" + word + ".webp"));
    ASSERT_FALSE(theirs.empty());
    // The comparison is of whole byte vectors, so any difference in headers or compressed data
    // fails the test.
    EXPECT_EQ(*ours, theirs) << "quality " << word;
  }
}

// Colour type 6 gives an image with an alpha channel, compared with cwebp at quality 90.
TEST_F(Webp, RgbaBytesEqualCwebp) {
  auto png = test::make_png(64, 40, 6);
  auto in = home.path() / "rgba.png";
  test::write_bytes(in, png);
  auto ours = encode_png_to_webp(png, 90);
  ASSERT_TRUE(ours.ok()) << ours.error().text();
  EXPECT_EQ(*ours, cwebp(in, "90", home.path() / "c.webp"));
  // Alpha present: an extended file with an ALPH chunk.
  std::string s(ours->begin(), ours->end());
  EXPECT_NE(s.find("VP8X"), std::string::npos);
  EXPECT_NE(s.find("ALPH"), std::string::npos);
}

TEST_F(Webp, RgbGetsAnOpaqueAlphaChannel) {
  auto ours = encode_png_to_webp(test::make_png(32, 32, 2), 75);
  ASSERT_TRUE(ours.ok());
  std::string s(ours->begin(), ours->end());
  // Bytes 4 to 7 hold the RIFF size, so the form type is read from offset 8.
  EXPECT_EQ(s.substr(0, 4), "RIFF");
  EXPECT_EQ(s.substr(8, 4), "WEBP");
  EXPECT_EQ(s.find("ALPH"), std::string::npos);  // fully opaque: no alpha chunk
}

// A plain TEST without the fixture, so it runs even without cwebp; a bit depth of 16 is refused,
// and the whole text() is checked here, with the "conversion failed: " prefix before the detail.
TEST(WebpIntermediate, SixteenBitIsRefused) {
  auto r = encode_png_to_webp(test::make_png(8, 8, 2, 16), 75);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text(), "conversion failed: unsupported intermediate image (Sixteen bit)");
}

TEST(WebpIntermediate, OtherColourTypesAreRefused) {
  // Colour types 3, 0 and 4 each fail, and each error names the kind of image in its detail().
  auto pal = encode_png_to_webp(test::make_png(8, 8, 3), 75);
  ASSERT_FALSE(pal.ok());
  EXPECT_EQ(pal.error().detail(), "unsupported intermediate image (Indexed)");
  auto grey = encode_png_to_webp(test::make_png(8, 8, 0), 75);
  ASSERT_FALSE(grey.ok());
  EXPECT_EQ(grey.error().detail(), "unsupported intermediate image (Grayscale)");
  auto ga = encode_png_to_webp(test::make_png(8, 8, 4), 75);
  ASSERT_FALSE(ga.ok());
  EXPECT_EQ(ga.error().detail(), "unsupported intermediate image (GrayscaleAlpha)");
}

TEST(WebpIntermediate, BrokenPngIsADecodingFailure) {
  std::vector<std::uint8_t> junk = {'n', 'o', 't', ' ', 'p', 'n', 'g'};
  auto r = encode_png_to_webp(junk, 75);
  ASSERT_FALSE(r.ok());
  // rfind with position 0 is a starts-with test: only the prefix is fixed and the decoder's own
  // message may follow it.
  EXPECT_EQ(r.error().detail().rfind("could not read the decoded image: ", 0), 0u) << r.error().detail();
  auto png = test::make_png(16, 16, 2);
  // Cutting a valid PNG to half its length must fail in the same way as bytes that were never a
  // PNG.
  png.resize(png.size() / 2);
  auto cut = encode_png_to_webp(png, 75);
  ASSERT_FALSE(cut.ok());
  EXPECT_EQ(cut.error().detail().rfind("could not read the decoded image: ", 0), 0u);
}
